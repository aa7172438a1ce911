// Touch-panel test: a frame of cells around the screen edge; the operator
// traces the border, a reader thread follows the touch on the panel's own
// device, draws the trace and outlines each cell reached in green. Every cell
// reached passes the test by itself; the hardware pass, fail and back keys
// end it at any time (test id 1).
#pragma once

struct TestContext;

#include <linux/input.h>

#include <stop_token>

inline constexpr int kTouchColumnCells = 11;                                        // left and right columns
inline constexpr int kTouchRowCells = 5;                                            // top and bottom rows
inline constexpr int kTouchCellCount = 2 * kTouchColumnCells + 2 * kTouchRowCells;  // 32
// A move of this many pixels or less on both axes is not taken.
inline constexpr int kTouchMinMove = 20;

struct TouchPoint {
  int x, y;
};

struct TouchCell {
  TouchPoint A, B, C, D;  // top-left, top-right, bottom-left, bottom-right
  int done;
};

// The cells of one run. The corner cells of the rows (T[0], T[4], B[0],
// B[4]) overlap the columns and start done, so 28 remain to be reached.
struct TouchBorder {
  int width, height;
  int cw, ch;  // width / 5, height / 11
  TouchCell L[kTouchColumnCells], R[kTouchColumnCells], T[kTouchRowCells], B[kTouchRowCells];
  int done_count;
};

// Builds the cells of a width x height screen (nothing drawn).
void touch_border_init(TouchBorder* border, int width, int height);
// The cell under a screen point, nullptr for none (the columns come first).
TouchCell* touch_border_cell(TouchBorder* border, int x, int y);
// Marks the cell under the point done; the cell when it was not done yet,
// else nullptr.
TouchCell* touch_border_mark(TouchBorder* border, int x, int y);

// The reader's touch: the current point and the last one taken, and the
// panel's axis maxima.
struct TouchTrace {
  TouchPoint cur{0, 0}, last{0, 0};
  int x_max = 0, y_max = 0;
};

// This run's cells afresh, for a width x height screen (the handler's first
// step; nothing drawn).
void tp_reset_run(int width, int height);
// One event of the panel: the reader thread's handling of it (logged as
// tp_handle_event): the trace drawn, the cells under its points marked. True
// once every cell is done.
bool tp_handle_event(TouchTrace& t, const struct input_event& ev);

int test_tp_start(const TestContext& ctx);
// Builds and draws the cells of this run.
void area_rectangle_init(void);
// Marks and outlines the cell under a screen point; true once every cell is
// done.
bool area_rectangle_check(int x, int y);
// The reader thread's body: RESULT_PASS once every cell is done, RESULT_FAIL
// when the panel cannot be read (or the test was stopped).
int tp_thread(std::stop_token stop);
