#include "ui/test_screen.h"

#include <gtest/gtest.h>

#include <climits>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/test_case.h"
#include "sim/framebuffer.h"
#include "sim/phone.h"
#include "sim/script.h"
#include "ui/graphics.h"
#include "ui/menu.h"

namespace {

class TestScreenTest : public ::testing::Test {
 protected:
  TestScreenTest() : phone_(sim::Options{}) {
    phone_.attach_in_process();
    graphics_init();
    get_font_size(&ui::cwidth, &ui::cheight, &ui::ewidth, &ui::eheight);
    set_color(0, 0, 0, 255);
    fill_rect(0, 0, screen_width(), screen_height());
  }
  ~TestScreenTest() override { phone_.detach_in_process(); }

  // Back-buffer pixel, as (r, g, b).
  std::tuple<int, int, int> back(int x, int y) {
    const GGLSurface* s = graphics_back_buffer();
    const uint8_t* p = s->data + (static_cast<size_t>(y) * s->stride + x) * 4;
    return {p[0], p[1], p[2]};
  }
  bool ink(int x0, int x1, int y0, int y1) {
    for (int y = y0; y < y1; y++)
      for (int x = x0; x < x1; x++)
        if (back(x, y) != std::make_tuple(0, 0, 0)) return true;
    return false;
  }
  // Ink of text row r, within [x0, x1).
  bool row_ink(int r, int x0, int x1) {
    int top = 79 + ui::cheight * (r - 1) - 33;
    return ink(x0, x1, top, top + ui::cheight);
  }

  sim::Phone phone_;
};

TEST_F(TestScreenTest, AsciiWrapsAtFortyColumns) {
  set_color(255, 255, 255, 255);
  EXPECT_EQ(ui_show_text(2, 0, std::string(100, 'M').c_str()), 5);
  EXPECT_TRUE(row_ink(2, 702, 720));   // 40th character of the first row
  EXPECT_TRUE(row_ink(3, 702, 720));
  EXPECT_TRUE(row_ink(4, 342, 360));   // 20th character of the last row
  EXPECT_FALSE(row_ink(4, 360, 720));  // and nothing after it
  EXPECT_FALSE(row_ink(5, 0, 720));
  EXPECT_FALSE(ink(0, 720, 0, 79 + ui::cheight - 33));  // nothing above row 2
}

TEST_F(TestScreenTest, ChineseWrapsAtThirtyCharacters) {
  std::string text;
  for (int i = 0; i < 45; i++) text += "测";
  set_color(255, 255, 255, 255);
  EXPECT_EQ(ui_show_text(2, 0, text.c_str()), 4);
  EXPECT_TRUE(row_ink(2, 690, 720));  // 30 wide characters run past the edge
  EXPECT_TRUE(row_ink(3, 14 * 29, 15 * 29));
  EXPECT_FALSE(row_ink(3, 15 * 29, 720));
  EXPECT_FALSE(row_ink(4, 0, 720));
}

TEST_F(TestScreenTest, WrappingEdgeCases) {
  set_color(255, 255, 255, 255);
  EXPECT_EQ(ui_show_text(3, 0, ""), 3);
  EXPECT_EQ(ui_show_text(3, 5, std::string(40, 'a').c_str()), 4);  // one row, runs past the edge
  EXPECT_TRUE(row_ink(3, 90, 110));  // starts at column 5
  EXPECT_FALSE(row_ink(3, 0, 90));
  // Mixed text counts characters; a multi-byte character is never split.
  std::string mixed = std::string(29, 'a') + "测b";
  EXPECT_EQ(ui_show_text(6, 0, mixed.c_str()), 8);
}

TEST_F(TestScreenTest, ClearRowsFillsTheirBand) {
  set_color(255, 255, 255, 255);
  fill_rect(0, 0, screen_width(), screen_height());
  ui_clear_rows(3, 2);  // rows 3 and 4: y 115..185
  EXPECT_EQ(back(10, 114), std::make_tuple(255, 255, 255));
  EXPECT_EQ(back(10, 115), std::make_tuple(33, 16, 28));
  EXPECT_EQ(back(719, 184), std::make_tuple(33, 16, 28));
  EXPECT_EQ(back(10, 185), std::make_tuple(255, 255, 255));

  // A count beyond any screen clears to the bottom, without overflow.
  ui_clear_rows(30, INT_MAX);
  EXPECT_EQ(back(10, 80 + 35 * 28 - 1), std::make_tuple(255, 255, 255));
  EXPECT_EQ(back(10, 80 + 35 * 28), std::make_tuple(33, 16, 28));
  EXPECT_EQ(back(10, screen_height() - 1), std::make_tuple(33, 16, 28));
}

// A text drawn in the colour of the pixels it lies on is reported unseen,
// and a script's wait for it fails at once, naming the row; the same text in
// another colour, or drawn again over itself, is seen.
TEST_F(TestScreenTest, TextInTheColourItLiesOnIsNotSeen) {
  sim::Script script(phone_, "");
  auto holds = [&](const std::string& line, std::string* error) { return script.run_line(line, error); };
  std::string error;

  set_color_index(COLOR_WHITE);
  EXPECT_TRUE(text_stands_out(0, 79 + ui::cheight * 2, "检测结果："));
  ui_clear_rows(3, 1);  // selects the background colour, as it leaves it
  EXPECT_FALSE(text_stands_out(0, 79 + ui::cheight * 2, "检测结果："));
  EXPECT_FALSE(text_stands_out(90, 79 + ui::cheight * 2, "ok"));  // at another column too
  EXPECT_TRUE(text_stands_out(0, 79 + ui::cheight * 3, "检测结果："));  // row 4 is still black
  EXPECT_TRUE(text_stands_out(screen_width(), 79 + ui::cheight * 2, "off"));  // nothing on screen
  ui_show_text(3, 0, "麦克风与扬声器回路测试中...");
  EXPECT_FALSE(holds("wait-shown 回路测试中 100 3", &error));
  EXPECT_NE(error.find("drawn on row 3 in the colour it lies on"), std::string::npos) << error;

  // Drawn again in white: seen (the notice is new, since its mark changed).
  set_color_index(COLOR_WHITE);
  ui_show_text(3, 0, "麦克风与扬声器回路测试中...");
  EXPECT_TRUE(holds("wait-shown 回路测试中 100 3", &error)) << error;
  // Over itself, in its own colour: still seen (its background shows).
  EXPECT_TRUE(text_stands_out(0, 79 + ui::cheight * 2, "麦克风与扬声器回路测试中..."));

  // The colours are compared exactly.
  set_color(0, 0, 0, 255);
  fill_rect(0, 0, screen_width(), screen_height());
  EXPECT_FALSE(text_stands_out(0, 79, "x"));
  set_color(1, 0, 0, 255);  // a colour the eye cannot tell is still another colour
  EXPECT_TRUE(text_stands_out(0, 79, "x"));
}

struct LineCase {
  const char* name;
  int x0, y0, x1, y1;
  std::set<std::pair<int, int>> points;
};
void PrintTo(const LineCase& c, std::ostream* os) { *os << c.name; }

// The points of the test window (-10..19 around the origin) on one row / column.
std::set<std::pair<int, int>> row_points(int y) {
  std::set<std::pair<int, int>> s;
  for (int x = -10; x < 20; x++) s.insert({x, y});
  return s;
}
std::set<std::pair<int, int>> column_points(int x) {
  std::set<std::pair<int, int>> s;
  for (int y = -10; y < 20; y++) s.insert({x, y});
  return s;
}

class DrawLineTest : public TestScreenTest, public ::testing::WithParamInterface<LineCase> {};

TEST_P(DrawLineTest, Points) {
  const LineCase& c = GetParam();
  set_color(255, 255, 255, 255);
  draw_line(c.x0 + 100, c.y0 + 100, c.x1 + 100, c.y1 + 100);
  std::set<std::pair<int, int>> drawn;
  for (int y = 90; y < 120; y++)
    for (int x = 90; x < 120; x++)
      if (back(x, y) != std::make_tuple(0, 0, 0)) drawn.insert({x - 100, y - 100});
  EXPECT_EQ(drawn, c.points);
}

INSTANTIATE_TEST_SUITE_P(
    Lines, DrawLineTest,
    ::testing::Values(
        LineCase{"flat_forward_skips_the_start", 0, 0, 5, 2, {{1, 0}, {2, 0}, {3, 1}, {4, 1}, {5, 2}}},
        LineCase{"flat_backward_skips_both_ends", 5, 2, 0, 0, {{1, 0}, {2, 0}, {3, 1}, {4, 1}}},
        LineCase{"steep_forward", 0, 0, -2, 4, {{0, 1}, {-1, 2}, {-1, 3}, {-2, 4}}},
        LineCase{"steep_backward_walks_from_the_end", 0, 4, 1, 0, {{1, 1}, {1, 2}, {1, 3}}},
        LineCase{"a_point_draws_nothing", 3, 3, 3, 3, {}},
        // Ends far off the screen (a wild touch position): the part on the
        // screen is drawn all the same.
        LineCase{"far_ends_flat", -2000000000, 0, 2000000000, 1, row_points(0)},
        LineCase{"far_ends_steep_backward", 5, 2000000000, 6, -2000000000, column_points(6)}),
    [](const auto& tc) { return std::string(tc.param.name); });

// ------------------------------------------------------------ pass/fail bar

struct ButtonCase {
  const char* name;
  const char *left, *middle, *right;
  int auto_test, pass_off, touch_test, vir_pass_off;
  std::vector<int> keys;  // queued once the bar waits; the last one must end it
  int verdict;
};
void PrintTo(const ButtonCase& c, std::ostream* os) { *os << c.name; }

class HandleButtonTest : public TestScreenTest, public ::testing::WithParamInterface<ButtonCase> {
 protected:
  // Runs the bar and feeds keys from another thread once it waits.
  int run_bar(const ButtonCase& c, KeyPolicy& keys) {
    keys.automatic = c.auto_test != 0;
    keys.pass_refused = c.pass_off != 0;
    keys.touch_keys_refused = c.touch_test != 0;
    keys.vir_pass_refused = c.vir_pass_off != 0;
    size_t from = phone_.log().size();
    std::thread feeder([&] {
      if (phone_.log().wait_for("ui_handle_button: mmitest waite key", from, 5000) < 0) return;
      for (int k : c.keys) queue_key(k);
    });
    int verdict = ui_handle_button(c.left, c.middle, c.right, keys);
    feeder.join();
    return verdict;
  }
  int run_bar(const ButtonCase& c) {
    KeyPolicy keys;
    return run_bar(c, keys);
  }
};

TEST_P(HandleButtonTest, Verdict) {
  const ButtonCase& c = GetParam();
  KeyPolicy keys;
  queue_key(KEY_VIR_PASS);  // stale keys from before the bar do not count
  EXPECT_EQ(run_bar(c, keys), c.verdict);
  EXPECT_FALSE(keys.pass_refused.load()) << "the pass refusal ends with the wait";
  // Every key but the last was ignored: the wait logged each one.
  for (int k : c.keys) EXPECT_GE(phone_.log().wait_for("mmitest key=" + std::to_string(k), 0, 0), 0);
}

const char* kPass = "成功";
const char* kFail = "失败";

INSTANTIATE_TEST_SUITE_P(
    Keys, HandleButtonTest,
    ::testing::Values(
        ButtonCase{"left_button_passes", kPass, nullptr, kFail, 0, 0, 0, 0, {105}, RESULT_PASS},
        ButtonCase{"volume_down_passes", kPass, nullptr, kFail, 0, 0, 0, 0, {114}, RESULT_PASS},
        ButtonCase{"right_button_fails", kPass, nullptr, kFail, 0, 0, 0, 0, {106}, RESULT_FAIL},
        ButtonCase{"power_fails", kPass, nullptr, kFail, 0, 0, 0, 0, {116}, RESULT_FAIL},
        ButtonCase{"back_is_back", kPass, nullptr, kFail, 0, 0, 0, 0, {158}, RESULT_BACK},
        ButtonCase{"no_middle_label_ignores_volume_up_and_middle", kPass, nullptr, kFail, 0, 0, 0, 0,
                   {115, 107, 103, 1, 116}, RESULT_FAIL},
        ButtonCase{"middle_label_accepts_middle", kPass, "下一页", kFail, 0, 0, 0, 0, {107}, RESULT_MIDDLE},
        ButtonCase{"middle_label_accepts_volume_up", kPass, "下一页", kFail, 0, 0, 0, 0, {115},
                   RESULT_VOLUME_UP},
        ButtonCase{"automatic_run_adds_a_middle_back", kPass, nullptr, kFail, 1, 0, 0, 0, {107}, RESULT_MIDDLE},
        ButtonCase{"no_labels_only_hardware_keys", nullptr, nullptr, nullptr, 1, 0, 0, 0,
                   {105, 106, 107, 115, 114}, RESULT_PASS},
        ButtonCase{"pass_disabled_ignores_both_pass_keys", kPass, nullptr, kFail, 0, 1, 0, 0, {105, 114, 106},
                   RESULT_FAIL},
        ButtonCase{"touch_test_ignores_the_three_buttons", kPass, "下一页", kFail, 0, 0, 1, 0,
                   {105, 106, 107, 114}, RESULT_PASS},
        ButtonCase{"vir_pass_disabled_ignores_only_the_left_button", kPass, nullptr, kFail, 0, 0, 0, 1, {105, 114},
                   RESULT_PASS},
        ButtonCase{"missing_left_and_right_labels", nullptr, "返回", nullptr, 0, 0, 0, 0, {105, 106, 116},
                   RESULT_FAIL}),
    [](const auto& tc) { return std::string(tc.param.name); });

TEST_F(HandleButtonTest, DrawsTheBarOnlyWithLabels) {
  sim::Framebuffer& fb = phone_.framebuffer();
  int w = screen_width(), h = screen_height();
  uint32_t pans = fb.pan_count();
  EXPECT_EQ(run_bar({"none", nullptr, nullptr, nullptr, 0, 0, 0, 0, {158}, 0}), RESULT_BACK);
  EXPECT_EQ(fb.pan_count(), pans);  // nothing drawn, nothing shown

  EXPECT_EQ(run_bar({"auto", kPass, nullptr, kFail, 1, 0, 0, 0, {158}, 0}), RESULT_BACK);
  EXPECT_GT(fb.pan_count(), pans);
  int r, g, b;
  ASSERT_TRUE(fb.pixel(5, h - 5, &r, &g, &b));
  EXPECT_EQ(std::make_tuple(r, g, b), std::make_tuple(0, 255, 0));  // pass button
  ASSERT_TRUE(fb.pixel(w - 5, h - 5, &r, &g, &b));
  EXPECT_EQ(std::make_tuple(r, g, b), std::make_tuple(255, 0, 0));  // fail button
  ASSERT_TRUE(fb.pixel(w / 2 - h / 16 + 2, h - 5, &r, &g, &b));
  EXPECT_EQ(std::make_tuple(r, g, b), std::make_tuple(0, 0, 255));  // the added middle "返回"
  ASSERT_TRUE(fb.pixel(w / 2, 10, &r, &g, &b));
  EXPECT_EQ(std::make_tuple(r, g, b), std::make_tuple(0, 0, 0));  // the rest is left as it was
}

}  // namespace
