/*
 * Drives the test sub-menus, the result lists and the screens that show the outcome of background
 * checks or a failed save. The test menus and result lists keep the supported rows of a test list
 * in arrays that share one index, and menu_loop turns the operator's choice into that index. The
 * chosen handler runs through run_menu_entry with a context holding the result store of the menu's
 * selector. After each such entry write_files writes the result files and tells the operator when
 * one was not stored; the information menu skips both the filtering and the writing.
 */
#include "core/menus.h"

#include <unistd.h>

#include <cstdio>
#include <ctime>

#include "core/results.h"
#include "core/test_case.h"
#include "core/test_registry.h"
#include "platform/log.h"
#include "ui/graphics.h"
#include "ui/menu.h"
#include "ui/test_screen.h"

namespace {

// The list-building loops stop at this bound and leave further rows out, so it has to grow with
// the lists. The items arrays have one slot more for the closing empty string.
constexpr int kMaxRows = 32;  // more than the longest list (27 rows)
constexpr int kEntrySize = 64;

// The result files a menu family writes after each test, in this order.
struct FileSet {
  const char* first;
  const char* second;  // may be nullptr
};

// Both files are written from the results of the same kind. The report comes last because it asks
// about the outcome of both writes.
void write_files(const FileSet& files, uint8_t kind) {
  write_bin(files.first, kind);
  if (files.second != nullptr) write_bin(files.second, kind);
  report_unstored_results(files.first, files.second);
}

// The loop of every sub-menu. prepare() (re)builds the entries before each
// showing and returns their count; run(i) runs entry i. A negative answer
// leaves the menu, one past the entries shows it again.
template <class Prepare, class Run>
int menu_loop(const char* fn, const char* title, const char* const* items, Prepare&& prepare, Run&& run) {
  // The previous answer is handed back to ui_show_menu on each turn; -1 stands for no earlier
  // choice on the first.
  int chosen = -1;
  for (;;) {
    int n = prepare();
    chosen = ui_show_menu(title, items, 0, chosen, n);
    LOGD_AS(fn, "mmitest chosen_item = %d\n", chosen);
    if (chosen < 0) return 0;
    // Keeps an index without an entry from reaching run: with n = 5, answers 0 to 4 run and 5 only
    // shows the menu again.
    if (chosen >= n) continue;
    run(chosen);
  }
}

// A single-test menu: the rows of the list whose test is present, built once.
int run_test_menu(const char* fn, const TestList& list, const char* title, uint8_t selector,
                  const FileSet& files, bool log_back) {
  // The false marks a run started by hand; the automatic runs pass true.
  const TestContext ctx{results::store(selector), false};
  // kept and items are filled in step, because the menu answers with a position among the shown
  // rows. If the second of three rows is unsupported, answer 1 means the third row of the list.
  const TestCase* kept[kMaxRows];
  const char* items[kMaxRows + 1];
  int n = 0;
  for (int i = 0; i < list.count && n < kMaxRows; i++) {
    const TestCase& row = list.rows[i];
    if (!case_supported(row.id & 0xff)) continue;
    kept[n] = &row;
    items[n] = row.title;
    LOGD_AS(fn, "mmitest items[%d]=%s,pmenu[%d].title=%s\n", n, items[n], i, row.title);
    n++;
  }
  items[n] = "";
  return menu_loop(
      fn, title, items,
      [&] {
        // prepare also runs before the first showing, so this is logged on entering the menu and
        // not only after a test.
        if (log_back) LOGD_AS(fn, "mmitest back to main\n");
        return n;
      },
      [&](int chosen) {
        run_menu_entry(fn, kept[chosen]->title, kept[chosen]->func, ctx, true);
        write_files(files, selector);
      });
}

// A result list: rebuilt on every turn from the active image, so that an
// entry just run shows its new result.
int run_result_list(const char* fn, const TestList& list, const char* title, uint8_t selector,
                    const FileSet& files) {
  const TestContext ctx{results::store(selector), false};
  // items points into these buffers, so they live in this frame, outside prepare, and last as long
  // as menu_loop runs.
  char texts[kMaxRows][kEntrySize];
  const char* items[kMaxRows + 1];
  const TestCase* kept[kMaxRows];
  return menu_loop(
      fn, title, items,
      [&] {
        int n = 0;
        for (int i = 0; i < list.count && n < kMaxRows; i++) {
          const TestCase& row = list.rows[i];
          if (!case_supported(row.id & 0xff)) continue;
          const ResultSlot* slot = ctx.store.slot(row.id & 0xff);
          // The first two bytes of the title are skipped, so titles in the result lists must have
          // at least two. A test without a slot gets the word for result 0, and text over 63 bytes
          // is cut.
          snprintf(texts[n], kEntrySize, "%s:%s", row.title + 2, result_word(slot ? slot->result : 0));
          kept[n] = &row;
          items[n] = texts[n];
          LOGD_AS(fn, "mmitest <%d>-%s\n", n, texts[n]);
          n++;
        }
        items[n] = "";
        return n;
      },
      [&](int chosen) {
        // The logged text is the entry as it was shown, so it still carries the result from before
        // this run.
        run_menu_entry(fn, texts[chosen], kept[chosen]->func, ctx, false);
        write_files(files, selector);
      });
}

constexpr FileSet kPcbaFiles = {kPcbaResultFile, nullptr};
constexpr FileSet kPhoneFiles = {kPhoneResultFile, nullptr};
// A spot check writes its results to both the phone file and the board file, in that order.
constexpr FileSet kSpotFiles = {kPhoneResultFile, kPcbaResultFile};

constexpr const char* kSingleTestTitle = " 手机测试项 ";

// Logs the choice and, when there is a handler (present), runs it timed.
template <class Run>
int timed_entry(const char* fn, const char* text, bool log_result, bool present, Run&& run) {
  LOGD_AS(fn, "mmitest select menu = <%s>\n", text);
  if (!present) return 0;
  // time() counts whole seconds, so a test from 10.9 to 11.1 is logged as 1 and one from 10.1 to
  // 10.9 as 0.
  time_t start = time(nullptr);
  int result = run();
  int spent = static_cast<int>(time(nullptr) - start);
  if (log_result) LOGD_AS(fn, "mmitest result=%d\n", result);
  LOGD_AS(fn, "mmitest select menu = <%s> consume time = %d\n", text, spent);
  // The caller gets the seconds spent, not the verdict, which is at most logged. 0 can mean either
  // a missing handler or a quick test.
  return spent;
}

}  // namespace

int run_menu_entry(const char* fn, const char* text, TestHandler handler, const TestContext& ctx,
                   bool log_result) {
  // The lambda lets handlers with and without a context share timed_entry, which calls it only
  // when the handler is not null.
  return timed_entry(fn, text, log_result, handler != nullptr, [&] { return handler(ctx); });
}

int run_menu_entry(const char* fn, const char* text, int (*handler)(void), bool log_result) {
  return timed_entry(fn, text, log_result, handler != nullptr, [&] { return handler(); });
}

int show_pcba_test_menu(void) {
  return run_test_menu(__func__, pcba_single_tests, kSingleTestTitle, PCBA_PHONE_PCBA, kPcbaFiles, false);
}

int show_phone_test_menu(void) {
  return run_test_menu(__func__, phone_single_tests, kSingleTestTitle, PCBA_PHONE_WHOLE, kPhoneFiles, true);
}

int show_suggestion_test_menu(void) {
  return run_test_menu(__func__, spot_check_list, "- 建议抽测项", PCBA_PHONE_SPOT, kSpotFiles, true);
}

int show_phone_info_menu(void) {
  // Rows are not filtered by case_supported here, so the chosen index can be used directly on
  // phone_info_list.rows.
  const int count = phone_info_list.count < kMaxRows ? phone_info_list.count : kMaxRows;
  const char* items[kMaxRows + 1];
  for (int i = 0; i < count; i++) items[i] = phone_info_list.rows[i].title;
  items[count] = "";
  LOGD("mmitest menu_cnt=%d\n", count);
  return menu_loop(
      __func__, "- 手机信息", items, [count] { return count; },
      [](int chosen) {
        // The information screens store nothing.
        const TestContext ctx{results::store(PCBA_PHONE_WHOLE), false};
        const TestCase& row = phone_info_list.rows[chosen];
        // The name is spelled out because __func__ inside a lambda names its call operator, not
        // the enclosing function.
        run_menu_entry("show_phone_info_menu", row.title, row.func, ctx, false);
      });
}

int show_pcba_test_result(void) {
  return run_result_list(__func__, pcba_result_tests, "- PCBA测试结果", PCBA_PHONE_PCBA, kPcbaFiles);
}

int show_phone_test_result(void) {
  return run_result_list(__func__, phone_result_tests, "- 整机测试结果", PCBA_PHONE_WHOLE, kPhoneFiles);
}

int show_suggestion_test_result(void) {
  return run_result_list(__func__, spot_result_tests, "- 抽测项结果", PCBA_PHONE_SPOT, kSpotFiles);
}

// Call it after write_bin. It returns without touching the screen when every named file was
// stored; a null second counts as stored.
void report_unstored_results(const char* first, const char* second) {
  const bool first_stored = result_file_stored(first);
  const bool second_stored = second == nullptr || result_file_stored(second);
  if (first_stored && second_stored) return;
  LOGE("mmitest the results are not stored: the operator is told\n");
  clear_screen();
  draw_title("- 测试结果");
  set_color_index(COLOR_RED);
  // ui_show_text returns the row to go on from, so the file names follow the message.
  int row = ui_show_text(3, 0, kResultsNotStoredText);
  set_color_index(COLOR_WHITE);
  if (!first_stored) row = ui_show_text(row, 0, first);
  if (!second_stored) row = ui_show_text(row, 0, second);
  flip_screen();
  ui_handle_button(nullptr, nullptr, "返回");
}

// The handlers of the background checks are called here, one by one, so an automatic run must call
// this after its other tests. Each verdict is drawn as soon as its handler returns.
void show_multi_test_result(const TestContext& ctx) {
  clear_screen();
  draw_title("- 多项测试结果");
  // Shows the title before the first check is judged, as a handler may take a while.
  flip_screen();

  const TestCase* kept[kMaxRows];
  int n = 0;
  for (const TestCase& check : background_check_list) {
    if (!case_supported(check.id & 0xff)) continue;
    kept[n] = &check;
    LOGD("mmitest pmenu[%d].title=%s\n", n, kept[n]->title);
    n++;
  }

  int row = 3;
  for (int i = 0; i < n; i++) {
    // A check whose handler is not built in cannot have passed.
    int result = kept[i]->func != nullptr ? kept[i]->func(ctx) : RESULT_FAIL;
    const char* word;
    // Anything other than RESULT_PASS is shown as a failure, including the answers for the middle
    // and volume-up buttons.
    if (result == RESULT_PASS) {
      set_color_index(COLOR_GREEN);
      word = "成功";
    } else {
      set_color_index(COLOR_RED);
      word = "失败";
    }
    const char* title = kept[i]->title;
    // Prefers the title the test has in auto_test_list, matched by the low byte of the id; without
    // a match the check's own title stays.
    for (const TestCase& a : auto_test_list) {
      if ((a.id & 0xff) == (kept[i]->id & 0xff)) {
        title = a.title;
        break;
      }
    }
    char text[kEntrySize];
    // Only one byte of the title is skipped here, against two in the result lists.
    snprintf(text, sizeof text, "%s: %s", title + 1, word);
    row = ui_show_text(row, 0, text);
    flip_screen();
  }
  // Leaves the last verdict on the screen for a second before the caller goes on to its next
  // screen.
  sleep(1);
}
