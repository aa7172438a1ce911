// The test screen: text on numbered rows with line wrapping, a row-band clear,
// a one-pixel line, and the pass/fail bar that waits for the operator's verdict.
//
// Text row r is the band y = 80 + cheight*(r-2) .. 80 + cheight*(r-1); row 2 is
// the first row under the title band. Columns are 18 pixels wide.
#pragma once

#include <atomic>

// Flags read by ui_handle_button, 1 meaning set. Written by one thread, polled
// by another.
extern std::atomic<int> auto_test_flag;     // an automatic run (or a retest) is under way
extern std::atomic<int> pass_disabled;      // 105 and 114 not accepted; cleared on return
extern std::atomic<int> touch_test_active;  // 105, 106 and 107 not accepted
extern std::atomic<int> vir_pass_disabled;  // 105 not accepted

// Draws text from text row `row`, column `col`, wrapped to the screen width;
// returns the first row after the text (`row` for an empty text).
int ui_show_text(int row, int col, const char* text);
// Clears `count` text rows from `row` on (background colour).
void ui_clear_rows(int row, int count);
// One-pixel line in the current colour; the start point is not drawn.
void draw_line(int x0, int y0, int x1, int y1);
// Draws the button bar (when any label is given), then waits for a verdict
// key and returns RESULT_PASS, RESULT_FAIL, RESULT_MIDDLE, RESULT_VOLUME_UP or
// RESULT_BACK. Labels may be nullptr.
int ui_handle_button(const char* left, const char* middle, const char* right);
