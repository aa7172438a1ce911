// The test screen: text on numbered rows with line wrapping, a row-band clear,
// a one-pixel line, and the pass/fail bar that waits for the operator's verdict.
//
// Text row r is the band y = 80 + cheight*(r-2) .. 80 + cheight*(r-1); row 2 is
// the first row under the title band. Columns are 18 pixels wide.
//
// Drawing takes no lock. While the UI thread waits in ui_handle_button, a
// test's worker (run by its frame, core/test_frame.h) may draw on the test's own screen: text rows
// and row clears (ui_show_text, ui_clear_rows), lines, rectangles, colours, and
// flip_screen to show them. It must not draw the title band or the button bar,
// which belong to the handler, and nothing at all once its stop is requested
// or it has given its verdict and the handler may be drawing the next screen:
// the handler joins the worker before it draws again. The wait itself draws
// the bar only when it begins, before it looks at any key.
#pragma once

#include <atomic>


// Draws text from text row `row`, column `col`, wrapped to the screen width;
// returns the first row after the text (`row` for an empty text).
int ui_show_text(int row, int col, const char* text);
// Clears `count` text rows from `row` on (background colour).
void ui_clear_rows(int row, int count);
// One-pixel line in the current colour; the start point is not drawn.
void draw_line(int x0, int y0, int x1, int y1);
// ---- the opening and closing every test screen shares ----
// Clears the screen and draws the title band with the test's title.
void open_test_screen(const char* title);
// The closing line of a test that judges itself, on text row `row`: green
// "测试成功!" when passed, else red "测试失败!". Returns the verdict,
// RESULT_PASS or RESULT_FAIL.
int show_verdict_line(int row, bool passed);

// The keys a test screen's wait refuses, and how its bar reads. The screen's
// frame owns one; its worker may change the refusals while the wait runs
// (what the hardware lets the operator judge changes with it). A policy dies
// with its screen, so that no refusal reaches the next one.
struct KeyPolicy {
  std::atomic<bool> pass_refused{false};        // 105 and volume-down refused; cleared when the wait returns
  std::atomic<bool> touch_keys_refused{false};  // 105, 106 and 107 refused (the touch tests draw there)
  std::atomic<bool> vir_pass_refused{false};    // 105 refused
  bool automatic = false;                       // an automatic run: the middle button reads "返回"
};

// Draws the button bar (when any label is given), then waits for a verdict
// key and returns RESULT_PASS, RESULT_FAIL, RESULT_MIDDLE, RESULT_VOLUME_UP or
// RESULT_BACK. Labels may be nullptr. The keys refused are those of keys
// (pass_refused is cleared on return); without one, only the keys of absent
// labels are refused.
int ui_handle_button(const char* left, const char* middle, const char* right, KeyPolicy& keys);
int ui_handle_button(const char* left, const char* middle, const char* right);
