// Multi-touch test: two yellow squares in opposite corners; the operator puts
// a finger on each and drags them together. A reader thread follows the
// contacts on the panel's own device and passes the test by itself once the
// squares are close; the hardware pass, fail and back keys end it at any time
// (test id 2).
#pragma once

struct TestContext;

#include <linux/input.h>

#include <stop_token>

struct MtPoint {
  int x, y;
};

// The squares of one run.
struct MultiTouchState {
  int width, height;
  int s;           // half a square's side: height / 16
  MtPoint p1, p2;  // start centres: upper right, lower left
  MtPoint a, b;    // the squares' centres
  MtPoint a_new, b_new;
  int a_moved, b_moved;
  int grabbed;  // both squares picked up
};

enum MultiTouchAction {
  MT_NONE,         // the point changes nothing on screen
  MT_PICKED_UP,    // the squares jump under the two fingers (at last, cur)
  MT_MOVED,        // both squares got a new point: redraw them
  MT_MOVED_CLOSE,  // likewise, and they are close enough to pass
};

void multitouch_reset(MultiTouchState* st, int width, int height);
// The point rule for a new taken point cur after the previous one last.
MultiTouchAction multitouch_point(MultiTouchState* st, MtPoint last, MtPoint cur);

// The reader's contacts: the current and the last taken point, whether the
// last position axis event was an X, and the panel's axis maxima.
struct MtContacts {
  MtPoint cur{0, 0}, last{0, 0};
  int x_seen = 0;
  int x_max = 0, y_max = 0;
};

// This run's squares afresh, for a width x height screen (nothing drawn).
void multitouch_reset_run(int width, int height);
// One event of the panel: the reader thread's handling of it (logged as
// multitouch_handle_event): points taken, squares picked up and moved. True
// once the squares are close enough to pass.
bool multitouch_handle_event(MtContacts& c, const struct input_event& ev);

int test_multitouch_start(const TestContext& ctx);
// Redraws the whole screen with squares centred on the two points.
void draw_touch_boxes(int x1, int y1, int x2, int y2);
// The reader thread's body: RESULT_PASS once the squares are close,
// RESULT_FAIL when the panel cannot be read (or the test was stopped).
int multitouch_thread(std::stop_token stop);
