// The menu screen on a 720 x 854 virtual framebuffer (8 rows a page): the
// actions of the keys and touches, what the page shown carries, the log lines.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "menu_harness.h"

namespace menu_test {
namespace {

// Runs ui_show_menu on its own thread through MenuRun, feeds it key codes, and compares the
// pixels, the returned entry and the log with what each step should give. A Screen must come
// first, since its constructor runs ui_init, and most tests then make the text visible, without
// which keys have no effect. handle() keeps the menu open so that the page can be inspected, while
// finish() must include a key that ends the menu, or its join would not return. Entries count from
// 0 over the whole list, rows from 1 on the page shown.
constexpr int kW = 720;
constexpr int kH = 854;

// ---- layout ----

struct LayoutCase {
  // Becomes the suffix of the test name, so it must be unique within its suite and hold just
  // letters, digits and underscores.
  const char* name;
  int w, h;
  int tp_rows, pages, columns, rows;
  // Both lines are compared whole, prefix included, so a change to the log format in ui_init has
  // to be repeated here.
  const char* width_line;
  const char* height_line;
};

// googletest finds this by argument-dependent lookup, so it has to stay in the namespace of the
// type. It labels a failing case by name instead of dumping the bytes of the struct.
void PrintTo(const LayoutCase& c, std::ostream* os) { *os << c.name; }

class Layout : public testing::TestWithParam<LayoutCase> {};

TEST_P(Layout, NumbersFollowTheScreen) {
  const LayoutCase& c = GetParam();
  Screen screen(c.w, c.h);
  EXPECT_EQ(ui::text_tp_rows, c.tp_rows);
  EXPECT_EQ(ui::page_num, c.pages);
  EXPECT_EQ(ui::cols, c.columns);
  EXPECT_EQ(ui::text_rows, c.rows);
  EXPECT_EQ(ui::cwidth, 29);
  EXPECT_EQ(ui::cheight, 35);
  EXPECT_EQ(ui::ewidth, 18);
  EXPECT_EQ(ui::eheight, 35);
  // Reads from index 0 because ui_init has already logged these lines inside the Screen
  // constructor.
  auto lines = lines_since(screen.log(), 0);
  EXPECT_NE(std::find(lines.begin(), lines.end(), c.width_line), lines.end());
  EXPECT_NE(std::find(lines.begin(), lines.end(), c.height_line), lines.end());
}

// The logged columns agree with the width divided by ewidth, rounded down: 720 / 18 = 40, 480 / 18
// = 26 and 1200 / 18 = 66, the last of which is then held to 63.
INSTANTIATE_TEST_SUITE_P(
    Screens, Layout,
    testing::Values(
        LayoutCase{"w720h854", 720, 854, 8, 8, 40, 10, "ui_init: mmitest fb_w=720, cols=40",
                   "ui_init: mmitest fb_h=854, text_rows=10,text_tp_rows=8,page_num=8"},
        LayoutCase{"w720h1280", 720, 1280, 13, 13, 40, 16, "ui_init: mmitest fb_w=720, cols=40",
                   "ui_init: mmitest fb_h=1280, text_rows=16,text_tp_rows=13,page_num=13"},
        LayoutCase{"w480h960", 480, 960, 9, 9, 26, 12, "ui_init: mmitest fb_w=480, cols=26",
                   "ui_init: mmitest fb_h=960, text_rows=12,text_tp_rows=9,page_num=9"},
        // Touch rows, text rows and columns are capped; rows per page are not,
        // and the log shows the columns before the cap.
        LayoutCase{"capped", 1200, 4800, 48, 51, 63, 48, "ui_init: mmitest fb_w=1200, cols=66",
                   "ui_init: mmitest fb_h=4800, text_rows=48,text_tp_rows=48,page_num=51"}),
    [](const testing::TestParamInfo<LayoutCase>& i) { return std::string(i.param.name); });

TEST(MenuScreen, FirstPaintIsTheBackgroundOnly) {
  Screen screen(kW, kH);
  // Counted after ui_init, so that the difference below covers ui_paint_initial alone.
  uint32_t pans = screen.fb().pan_count();
  ui_paint_initial();
  // The copy may still run beside; whatever looks at the screen next waits.
  EXPECT_EQ(graphics_shown_page(), 1);
  EXPECT_EQ(screen.fb().pan_count(), pans + 1);
  // The heights include those where an open menu has its title (40), its first row (120) and its
  // buttons (kH - 5).
  for (int y : {0, 40, 120, 500, kH - 5})
    for (int x : {0, kW / 2, kW - 1}) EXPECT_EQ(screen.pixel(x, y), kBackground) << x << "," << y;
}

// ---- key and touch actions ----

struct ActionCase {
  const char* name;
  int entries;  // -1: the 11 root entries
  int is_root;
  // Entry to highlight at opening, -1 for the first. It also picks the page: 9 opens the second
  // page with row 2 highlighted, as 9 - 8 + 1 = 2.
  int initial;
  std::vector<int> keys;   // handled first; then the screen is looked at
  int rows_drawn;          // -1: not looked at
  // Row on the page shown, not the entry number. It is compared only when rows_drawn is not
  // negative.
  int highlighted_row;
  std::vector<int> finish;  // then these end the menu
  // Index over the whole list, whatever page is shown, or -1 when a submenu is left without a
  // choice.
  int result;
};

void PrintTo(const ActionCase& c, std::ostream* os) { *os << c.name; }

class MenuActions : public testing::TestWithParam<ActionCase> {};

TEST_P(MenuActions, ScreenAndResult) {
  const ActionCase& c = GetParam();
  Screen screen(kW, kH);
  ui_set_text_visible(1);
  MenuRun menu(screen, c.entries < 0 ? root_items() : numbered_items(c.entries), c.is_root,
               c.initial);
  ASSERT_TRUE(menu.started());
  // Needed even when c.keys is empty: the sentinel that handle() adds proves that the opening page
  // has been drawn before any pixel is read.
  ASSERT_TRUE(menu.handle(c.keys));
  ASSERT_FALSE(menu.returned());
  if (c.rows_drawn >= 0) {
    EXPECT_EQ(screen.rows_drawn(), c.rows_drawn);
    EXPECT_EQ(screen.highlighted_row(), c.highlighted_row);
  }
  EXPECT_EQ(menu.finish(c.finish), c.result);
  // Leaving the menu leaves the background behind.
  EXPECT_EQ(screen.rows_drawn(), 0);
  // This spot lies in the title band while a menu is open, so background here shows that the title
  // has gone as well as the rows.
  EXPECT_EQ(screen.pixel(kW - 2, 40), kBackground);
}

// kUp does not move the highlight: it chooses the highlighted entry, which is why most cases
// finish with it. kPower and kHome leave a submenu. In the root menu kPower does nothing and kHome
// returns to the initial entry if the second page is shown.
constexpr int kDown = 114, kUp = 115, kPower = 116, kHome = 106, kNext = 107;

// Eight rows a page put entries 0 to 7 on the first page and 8 to 10 on the second, hence the 3
// rows drawn there. Touch codes are rows of the page shown: on the second page row 4 would be
// entry 8 + 3 = 11, past the end and ignored, while row 1 gives 8. In the case that goes home from
// the second page, entry 2 moves to 8, then 9, and home brings back 2 in row 3.
INSTANTIATE_TEST_SUITE_P(
    Root11, MenuActions,
    testing::Values(
        ActionCase{"opens_on_first_page", -1, 1, -1, {}, 8, 1, {kUp}, 0},
        ActionCase{"down_from_7_shows_second_page", -1, 1, 7, {kDown}, 3, 1, {kUp}, 8},
        ActionCase{"down_eight_times_from_start", -1, 1, -1,
                   {kDown, kDown, kDown, kDown, kDown, kDown, kDown, kDown}, 3, 1, {kUp}, 8},
        ActionCase{"down_within_page", -1, 1, 2, {kDown}, 8, 4, {kUp}, 3},
        ActionCase{"down_from_last_wraps_to_first", -1, 1, 10, {kDown}, 8, 1, {kUp}, 0},
        ActionCase{"next_page_highlights_entry_8", -1, 1, 3, {kNext}, 3, 1, {kUp}, 8},
        ActionCase{"next_page_twice_back_to_first", -1, 1, -1, {kNext, kNext}, 8, 1, {kUp}, 0},
        ActionCase{"initial_on_second_page", -1, 1, 9, {}, 3, 2, {kUp}, 9},
        ActionCase{"power_does_nothing", -1, 1, 4, {kPower}, 8, 5, {kUp}, 4},
        ActionCase{"home_on_second_page_shows_initial_page", -1, 1, 2, {kNext, kDown, kHome}, 8,
                   3, {kUp}, 2},
        ActionCase{"home_back_to_initial_on_second_page", -1, 1, 9, {kDown, kHome}, 3, 2, {kUp},
                   9},
        ActionCase{"home_on_first_page_does_nothing", -1, 1, 3, {kDown, kHome}, 8, 5, {kUp}, 4},
        ActionCase{"touch_below_last_entry_ignored", -1, 1, 9, {4, 8}, 3, 2, {1}, 8},
        ActionCase{"touch_row_selects_on_page_shown", -1, 1, -1, {}, 8, 1, {6}, 5},
        // Codes that mean nothing in menus, including a row past the touch rows.
        ActionCase{"dead_keys", -1, 1, 1, {105, 158, 108, 103, 113, 9, 0, 110}, 8, 2, {kUp}, 1}),
    [](const testing::TestParamInfo<ActionCase>& i) { return std::string(i.param.name); });

// With 19 entries the pages start at 0, 8 and 16, so two page turns select 16 and a third wraps to
// 0. Going down from 15 opens the last page at 16, and three more steps pass 17 and 18 and wrap to
// 0. An empty list still draws the bar in row 1 and returns 0, so a result of 0 does not prove
// that an entry exists.
INSTANTIATE_TEST_SUITE_P(
    SubMenus, MenuActions,
    testing::Values(
        ActionCase{"power_leaves", 11, 0, 9, {}, 3, 2, {kPower}, -1},
        ActionCase{"home_leaves", 11, 0, 2, {}, 8, 3, {kHome}, -1},
        ActionCase{"touch_row_4_of_3_ignored", 3, 0, -1, {4}, 3, 1, {2}, 1},
        ActionCase{"one_page_next_does_nothing", 8, 0, 5, {kNext}, 8, 6, {kUp}, 5},
        ActionCase{"one_page_down_from_last_wraps", 8, 0, 7, {kDown}, 8, 1, {kUp}, 0},
        ActionCase{"short_list_down_wraps", 3, 0, 2, {kDown, kDown}, 3, 2, {kUp}, 1},
        ActionCase{"empty_list_selects_0", 0, 0, -1, {kDown, kNext, 1}, 0, 1, {kUp}, 0},
        // 19 entries: three pages, the last one partial.
        ActionCase{"next_page_through_three_pages", 19, 0, -1, {kNext, kNext}, 3, 1, {kUp}, 16},
        ActionCase{"next_page_wraps_after_three", 19, 0, -1, {kNext, kNext, kNext}, 8, 1, {kUp},
                   0},
        ActionCase{"down_across_pages", 19, 0, 15, {kDown}, 3, 1, {kDown, kDown, kDown, kUp}, 0}),
    [](const testing::TestParamInfo<ActionCase>& i) { return std::string(i.param.name); });

TEST(MenuScreen, EmptyListShowsTitleAndButtons) {
  Screen screen(kW, kH);
  ui_set_text_visible(1);
  MenuRun menu(screen, {}, 0, -1);
  // No keys of its own: this waits until the menu has been drawn.
  ASSERT_TRUE(menu.handle({}));
  EXPECT_EQ(screen.pixel(kW - 2, 40), kTitleBand);
  EXPECT_EQ(screen.pixel(kW / 2, kH - 5), kBlue);
  EXPECT_EQ(screen.pixel(kW - 2, kH - 5), kRed);
  EXPECT_EQ(screen.rows_drawn(), 0);
  EXPECT_EQ(menu.finish({115}), 0);
}

TEST(MenuScreen, HiddenTextIgnoresEveryKey) {
  Screen screen(kW, kH);
  // ui_set_text_visible is left out on purpose, so the menu opens with its text hidden.
  MenuRun menu(screen, numbered_items(3), 0, -1);
  ASSERT_TRUE(menu.handle({115, 116, 106, 107, 114, 1}));
  EXPECT_FALSE(menu.returned());
  // Nothing but the background is drawn either.
  EXPECT_EQ(screen.pixel(kW - 2, 40), kBackground);
  EXPECT_EQ(screen.pixel(kW - 2, 120), kBackground);
  EXPECT_EQ(screen.pixel(kW - 2, kH - 5), kBackground);
  // Six keys and the sentinel, each mapped to no action.
  ASSERT_GE(wait_lines(screen.log(), "mmitest device_handle_key", 0, 7), 0);
  int mapped = 0;
  for (const std::string& line : lines_since(screen.log(), 0)) {
    // rfind with position 0 tests for a prefix, so the first argument is looked for at the start
    // of the line only.
    if (line.rfind("ui_show_menu: mmitest device_handle_key ", 0) == 0) {
      EXPECT_EQ(line, "ui_show_menu: mmitest device_handle_key -1");
      mapped++;
    }
    EXPECT_NE(line, "ui_text_visible: ui_text_visible 1");
  }
  EXPECT_EQ(mapped, 7);
  // Has to come before finish(), as the menu would otherwise ignore the selecting key and the join
  // would hang.
  ui_set_text_visible(1);
  // The result 1 also shows that the earlier 114 was dropped and not saved up: had it counted, the
  // highlight would now reach 2.
  EXPECT_EQ(menu.finish({114, 115}), 1);
}

// Screens without rows (no framebuffer at all, or one too small for a row):
// nothing is drawn, every entry lies on page 0, keys still work.
struct RowlessCase {
  const char* name;
  int w, h;
  // Expected ui::page_num, which may be -1 or 0 here. The 16 pixel wide screen has 8 rows but no
  // room for one 18 pixel column.
  int pages;
};

void PrintTo(const RowlessCase& c, std::ostream* os) { *os << c.name; }

class RowlessScreen : public testing::TestWithParam<RowlessCase> {};

TEST_P(RowlessScreen, MenuStillTakesKeys) {
  const RowlessCase& c = GetParam();
  Screen screen(c.w, c.h);
  ASSERT_EQ(ui::page_num, c.pages);
  ui_set_text_visible(1);
  // Screen::fb() dereferences its pointer, so it must not be called when the case has no
  // framebuffer.
  uint32_t pans = c.w > 0 ? screen.fb().pan_count() : 0;
  {
    MenuRun menu(screen, numbered_items(3), 0, 1);
    ASSERT_TRUE(menu.started());
    // Paging has nothing to turn; down wraps.
    EXPECT_EQ(menu.finish({107, 114, 114, 114, 115}), 1);
  }
  {
    MenuRun menu(screen, numbered_items(3), 1, 2);
    ASSERT_TRUE(menu.started());
    // In a root menu neither home nor power leaves, so the initial entry 2 is still highlighted
    // when 115 arrives.
    EXPECT_EQ(menu.finish({106, 116, 115}), 2);
  }
  // The menu was never drawn.
  if (c.w > 0) {
    EXPECT_EQ(screen.fb().pan_count(), pans);
  }
}

INSTANTIATE_TEST_SUITE_P(Screens, RowlessScreen,
                         testing::Values(RowlessCase{"no_framebuffer", 0, 0, -1},
                                         RowlessCase{"no_row_fits", 720, 180, 0},
                                         RowlessCase{"no_column_fits", 16, 854, 8}),
                         [](const testing::TestParamInfo<RowlessCase>& i) {
                           return std::string(i.param.name);
                         });

// ---- colours ----

TEST(MenuScreen, ResultEntriesShowTheirOutcome) {
  Screen screen(kW, kH);
  ui_set_text_visible(1);
  // The outcome is searched for after the first colon. In the fifth entry the word for success
  // stands before it and does not count, and in the sixth the text searched is B: plus the failure
  // word, so it is red. The last entry has 14 plain characters after the colon, which leave room
  // for a single byte of the 3-byte character that follows, so nothing matches and it stays white.
  MenuRun menu(screen,
               {"蓝牙:成功", "WIFI:成功", "GPS:失败", "SIM卡", "成功率:未知", "A:B:失败",
                // Only the first ':' counts, and only 15 bytes after it.
                "MAC:成功:00:11", "FM:0123456789abcd成功"},
               0, -1);
  ASSERT_TRUE(menu.handle({}));
  // The highlighted entry: its own colour on the bar, whatever its outcome.
  EXPECT_EQ(screen.highlighted_row(), 1);
  // This entry reports success and would be green, as it is once the highlight moves on.
  EXPECT_TRUE(screen.row_has(1, kHighlightText));
  EXPECT_FALSE(screen.row_has(1, kGreen));
  struct {
    int row;
    Rgb colour;
  } expected[] = {{2, kGreen}, {3, kRed},   {4, kWhite},
                                             {5, kWhite}, {6, kRed}, {7, kGreen}, {8, kWhite}};
  for (auto& e : expected) {
    SCOPED_TRACE(e.row);
    // Checks both ways: the expected colour must occur in the row and the other three must not.
    for (Rgb c : {kGreen, kRed, kWhite, kHighlightText})
      EXPECT_EQ(screen.row_has(e.row, c), c == e.colour);
  }
  // Moving the highlight recolours both rows.
  ASSERT_TRUE(menu.handle({114}));
  EXPECT_EQ(screen.highlighted_row(), 2);
  EXPECT_TRUE(screen.row_has(1, kGreen));
  EXPECT_TRUE(screen.row_has(2, kHighlightText));
  EXPECT_FALSE(screen.row_has(2, kGreen));
  EXPECT_EQ(menu.finish({115}), 1);
}

// Entries and titles are cut to cols - 1 = 39 bytes, also inside a character.
TEST(MenuScreen, LongEntriesAreCutToTheColumns) {
  Screen screen(kW, kH);
  ui_set_text_visible(1);
  // "- " and 14 characters of 3 bytes: the cut leaves 12 of them and one
  // stray byte, which draws nothing.
  std::string cjk = "- ";
  // Makes 2 + 14 * 3 = 44 bytes, of which 39 are kept: 2 + 12 * 3 + 1.
  for (int i = 0; i < 14; i++) cjk += "测";
  MenuRun menu(screen, {"- first", std::string(60, 'W'), cjk}, 0, -1);
  ASSERT_TRUE(menu.handle({}));
  // Plain characters are 18 pixels wide, so the 39th W fills x = 684 to 701 and everything from
  // 702 on must be empty.
  EXPECT_TRUE(screen.row_has(2, kWhite, 38 * 18, 39 * 18));
  EXPECT_FALSE(screen.row_has_text(2, 39 * 18));
  // The dash and the space take 36 pixels and each wide character 29, which puts the twelfth at x
  // = 355 to 383.
  EXPECT_TRUE(screen.row_has(3, kWhite, 36 + 11 * 29, 36 + 12 * 29));
  EXPECT_FALSE(screen.row_has_text(3, 36 + 12 * 29));
  EXPECT_EQ(menu.finish({116}), -1);
}

// ---- log lines ----

struct TranscriptCase {
  const char* name;
  int entries;  // -1: the 11 root entries
  int is_root;
  int initial;
  // Set before the menu opens, and visible as menu_change in its first log line.
  int menu_change_before;
  std::vector<int> keys;
  int result;
  int menu_change_after;
  // The complete run of FACTORY lines in order, so an added, missing or moved line fails the case.
  std::vector<std::string> lines;
};

void PrintTo(const TranscriptCase& c, std::ostream* os) { *os << c.name; }

class MenuTranscript : public testing::TestWithParam<TranscriptCase> {};

TEST_P(MenuTranscript, LogsEveryStep) {
  const TranscriptCase& c = GetParam();
  Screen screen(kW, kH);
  ui_set_text_visible(1);
  ui_set_menu_change(c.menu_change_before);
  // Taken after the setup calls and before the menu starts, so the transcript holds nothing from
  // ui_init and misses nothing from the opening.
  size_t from = screen.log().size();
  MenuRun menu(screen, c.entries < 0 ? root_items() : numbered_items(c.entries), c.is_root,
               c.initial);
  ASSERT_TRUE(menu.started());
  // The keys go through finish() and not handle(), whose sentinel would add lines of its own. The
  // join inside also means that the menu has logged its last line.
  int result = menu.finish(c.keys);
  EXPECT_EQ(result, c.result);
  EXPECT_EQ(ui_menu_change(), c.menu_change_after);
  EXPECT_EQ(lines_since(screen.log(), from), c.lines);
}

// While the text is visible this line follows every key taken, before the line with its mapped
// action.
const std::string kVisible = "ui_text_visible: ui_text_visible 1";

// device_handle_key logs negative numbers for actions and the row itself for a touch. The sel of
// ui_update_menu counts from 0 within the page, so entry 9 appears there as 1. In the second
// session touch 4 on the second page means entry 11, so it is logged but selects nothing, and
// touch 2 then gives 8 + 1 = 9.
INSTANTIATE_TEST_SUITE_P(
    Sessions, MenuTranscript,
    testing::Values(
        TranscriptCase{"root_next_page_down_select",
                       -1,
                       1,
                       -1,
                       0,
                       {107, 114, 115},
                       9,
                       3,
                       {"ui_show_menu: mmitest uishow menu_change=0,page_shown=0",
                        "ui_show_menu: mmitest ui_wait_key is 107", kVisible,
                        "ui_show_menu: mmitest device_handle_key -7",
                        "ui_show_menu: mmitest KEY_VIR_NEXT_PAGE",
                        "ui_show_menu: mmitest itemnum=11,page_shown=1,menu_change = 3",
                        "ui_show_menu: mmitest ui_wait_key is 114", kVisible,
                        "ui_show_menu: mmitest device_handle_key -3",
                        "ui_show_menu: mmitest HIGHLIGHT_DOWN", "ui_update_menu: mmitest sel = 1",
                        "ui_show_menu: mmitest uishow select=9",
                        "ui_show_menu: mmitest ui_wait_key is 115", kVisible,
                        "ui_show_menu: mmitest device_handle_key -4",
                        "ui_show_menu: mmitest SELECT_ITEM"}},
        TranscriptCase{"root_home_power_touches",
                       -1,
                       1,
                       9,
                       2,
                       {106, 116, 4, 2},
                       9,
                       0,
                       {"ui_show_menu: mmitest uishow menu_change=2,page_shown=1",
                        "ui_show_menu: mmitest ui_wait_key is 106", kVisible,
                        "ui_show_menu: mmitest device_handle_key -6",
                        "ui_show_menu: mmitest GO_HOME", "ui_show_menu: mmitest sel=9",
                        "ui_show_menu: mmitest uishow menu_change=0,page_shown=1",
                        "ui_show_menu: mmitest ui_wait_key is 116", kVisible,
                        "ui_show_menu: mmitest device_handle_key -5",
                        "ui_show_menu: mmitest GO_BACK",
                        "ui_show_menu: mmitest ui_wait_key is 4", kVisible,
                        "ui_show_menu: mmitest device_handle_key 4",
                        "ui_show_menu: mmitest ui_wait_key is 2", kVisible,
                        "ui_show_menu: mmitest device_handle_key 2",
                        "ui_show_menu: mmitest TOUCH SELECT_ITEM",
                        "ui_update_menu: mmitest sel = 1",
                        "ui_show_menu: mmitest uishow chosen_item = 9"}},
        TranscriptCase{"sub_menu_one_page_then_back",
                       3,
                       0,
                       -1,
                       2,
                       {105, 107, 114, 116},
                       -1,
                       0,
                       {"ui_show_menu: mmitest uishow menu_change=2,page_shown=0",
                        "ui_show_menu: mmitest ui_wait_key is 105", kVisible,
                        "ui_show_menu: mmitest device_handle_key -1",
                        "ui_show_menu: mmitest NO_ACTION",
                        "ui_show_menu: mmitest ui_wait_key is 107", kVisible,
                        "ui_show_menu: mmitest device_handle_key -7",
                        "ui_show_menu: mmitest KEY_VIR_NEXT_PAGE",
                        "ui_show_menu: mmitest uishow one has one page",
                        "ui_show_menu: mmitest ui_wait_key is 114", kVisible,
                        "ui_show_menu: mmitest device_handle_key -3",
                        "ui_show_menu: mmitest HIGHLIGHT_DOWN", "ui_update_menu: mmitest sel = 1",
                        "ui_show_menu: mmitest uishow select=1",
                        "ui_show_menu: mmitest ui_wait_key is 116", kVisible,
                        "ui_show_menu: mmitest device_handle_key -5",
                        "ui_show_menu: mmitest GO_BACK"}}),
    [](const testing::TestParamInfo<TranscriptCase>& i) { return std::string(i.param.name); });

TEST(MenuModes, WindowModeOfPagingAndHighlight) {
  Screen screen(kW, kH);
  ui_set_text_visible(1);
  MenuRun menu(screen, numbered_items(19), 0, -1);
  // The highlight passes through entries 8, 16, 0, 1, 8, 16, 17, 18 and 0. The order matters, as
  // each step starts where the one before it ended.
  struct {
    int key;
    int mode;
  } steps[] = {
      {107, 2},  // to the middle page
      {107, 3},  // to the last page
      {107, 1},  // wrapped to the first
      {114, 2},  // highlight on a page that is not the last
      {107, 2}, {107, 3}, {114, 3},  // highlight on the last page
      {114, 3}, {114, 1},            // 18 -> wrapped to 0
  };
  for (auto& s : steps) {
    // One key per call, so that the mode is read after that key has been handled and before the
    // next can change it.
    ASSERT_TRUE(menu.handle({s.key}));
    EXPECT_EQ(ui_menu_change(), s.mode) << s.key;
  }
  EXPECT_EQ(menu.finish({116}), -1);
  // The last step left mode 1, so the 0 comes from leaving with the back key.
  EXPECT_EQ(ui_menu_change(), 0);
}

}  // namespace
}  // namespace menu_test
