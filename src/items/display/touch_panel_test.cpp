/*
 * Turns panel events into a drawn trace and ticks off border cells until all are done. The handler
 * builds the cells in g_border, draws the grid and only then starts the reader thread, which
 * shares that state without a lock and so relies on this order. For each event the reader scales
 * the coordinate, and once a point is complete and far enough from the last one, draws the line,
 * marks the cell under its end and flips just those areas. The count of done cells decides the
 * pass.
 */
#include "items/display/touch_panel_test.h"

#include <linux/input.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <stop_token>

#include "core/test_frame.h"
#include "core/test_registry.h"
#include "items/display/touch_reader.h"
#include "platform/log.h"
#include "platform/platform.h"
#include "ui/graphics.h"
#include "ui/test_screen.h"

namespace {

// The run's cells: built by the handler before the reader starts, then
// written by the reader only.
TouchBorder g_border;

TouchCell make_cell(int x0, int y0, int x1, int y1) { return {{x0, y0}, {x1, y0}, {x0, y1}, {x1, y1}, 0}; }

void outline(const TouchCell& c) {
  draw_line(c.A.x, c.A.y, c.B.x, c.B.y);
  draw_line(c.A.x, c.A.y, c.C.x, c.C.y);
  draw_line(c.B.x, c.B.y, c.D.x, c.D.y);
  draw_line(c.C.x, c.C.y, c.D.x, c.D.y);
}

// The pixels between two corners, both included, as a rectangle within the
// screen.
ScreenRect span_of(TouchPoint a, TouchPoint b) {
  auto clamp = [](long long v, int limit) { return static_cast<int>(std::clamp<long long>(v, 0, limit)); };
  const int w = screen_width(), h = screen_height();
  // The right and bottom edges are exclusive, hence the + 1: x from 10 to 30 gives 10 to 31. The
  // sum is taken in long long because a scaled point may be as large as INT_MAX.
  return clip_screen_rect({clamp(std::min(a.x, b.x), w), clamp(std::min(a.y, b.y), h),
                           clamp(std::max<long long>(a.x, b.x) + 1, w),
                           clamp(std::max<long long>(a.y, b.y) + 1, h)});
}

}  // namespace

bool tp_handle_event(TouchTrace& t, const struct input_event& ev) {
  bool passed = false;
  const int w = g_border.width, h = g_border.height;
  if (ev.type == EV_ABS && ev.code == ABS_MT_POSITION_X) {
    t.cur.x = touch_scale(ev.value, w, t.x_max);
    LOGD("mmitesthhlX:%d\n", ev.value);
  } else if (ev.type == EV_ABS && ev.code == ABS_MT_POSITION_Y) {
    // A Y event completes the point, paired with the latest X; an X event alone draws nothing.
    t.cur.y = touch_scale(ev.value, h, t.y_max);
    LOGD("mmitesthhlY:%d\n", ev.value);
    // last stays put on a refused move, so slow movement adds up: from 100, a point at 110 is
    // skipped and one at 121 is taken.
    if (touch_distance(t.last.x, t.cur.x) <= kTouchMinMove &&
        touch_distance(t.last.y, t.cur.y) <= kTouchMinMove)
      return false;
    set_color_index(COLOR_WHITE);
    // A zero coordinate in last counts as no previous point, as at the start of a run: the new
    // point is then stored without a line or a cell check.
    if (t.last.x != 0 && t.last.y != 0) {
      // Only the line, and the cell it may turn green, change: those are shown.
      ScreenRect changed[2] = {span_of(t.last, t.cur), {0, 0, 0, 0}};
      // Looked up before area_rectangle_check marks the cell; afterwards done would be set and the
      // green outline would be missing from the flipped areas.
      const TouchCell* cell = touch_border_cell(&g_border, t.cur.x, t.cur.y);
      if (cell != nullptr && !cell->done) changed[1] = span_of(cell->A, cell->D);
      draw_line(t.last.x, t.last.y, t.cur.x, t.cur.y);
      passed = area_rectangle_check(t.cur.x, t.cur.y);
      flip_screen_damaged(changed, 2);
      LOGD("mmitesthhl %d-%d\n", t.cur.x, t.cur.y);
    }
    t.last = t.cur;
  } else if (ev.type == EV_SYN && ev.code == SYN_REPORT) {
    LOGD("mmitest SYN_RP:%d\n", ev.value);
  } else if (ev.type == EV_SYN && ev.code == SYN_MT_REPORT) {
    LOGD("mmitest SYN_MT_RP:%d\n", ev.value);
  }
  return passed;
}

void tp_reset_run(int width, int height) { touch_border_init(&g_border, width, height); }

void touch_border_init(TouchBorder* b, int width, int height) {
  b->width = width;
  b->height = height;
  // Whole-number division leaves a remainder at the edge: a height of 2400 gives ch = 218, so the
  // rows end at 2398 and a touch below that finds no cell.
  b->cw = width / kTouchRowCells;
  b->ch = height / kTouchColumnCells;
  const int cw = b->cw, ch = b->ch;
  for (int i = 0; i < kTouchColumnCells; i++) {
    b->L[i] = make_cell(0, i * ch, cw, (i + 1) * ch);
    b->R[i] = make_cell(width - cw, i * ch, width - 1, (i + 1) * ch);
  }
  for (int j = 0; j < kTouchRowCells; j++) {
    b->T[j] = make_cell(j * cw, 0, (j + 1) * cw, ch);
    b->B[j] = make_cell(j * cw, 10 * ch, (j + 1) * cw, 11 * ch);
  }
  // Corner touches go to the column cells, so these four are counted up front; otherwise
  // done_count would fall short of 32.
  b->T[0].done = b->T[kTouchRowCells - 1].done = 1;
  b->B[0].done = b->B[kTouchRowCells - 1].done = 1;
  b->done_count = 4;
}

TouchCell* touch_border_cell(TouchBorder* b, int x, int y) {
  const int cw = b->cw, ch = b->ch, w = b->width;
  // A screen narrower than 5 or lower than 11 pixels gives a cell size of 0, which must not reach
  // the divisions below.
  if (cw <= 0 || ch <= 0) return nullptr;
  int row = y / ch;  // truncated toward zero
  if (0 <= x && x <= cw) return row >= 0 && row < kTouchColumnCells ? &b->L[row] : nullptr;
  if (w - cw <= x && x < w) return row >= 0 && row < kTouchColumnCells ? &b->R[row] : nullptr;
  int col = x / cw;
  if (col < 0 || col >= kTouchRowCells) return nullptr;
  if (0 <= y && y <= ch) return &b->T[col];
  if (10 * ch <= y && y <= 11 * ch) return &b->B[col];
  return nullptr;
}

TouchCell* touch_border_mark(TouchBorder* b, int x, int y) {
  TouchCell* c = touch_border_cell(b, x, y);
  // A cell already done gives nullptr, so crossing it again cannot raise the count twice.
  if (c == nullptr || c->done) return nullptr;
  c->done = 1;
  b->done_count++;
  return c;
}

// Draws from the sizes in g_border, so tp_reset_run has to come first.
void area_rectangle_init(void) {
  TouchBorder* b = &g_border;
  const int w = b->width, h = b->height, cw = b->cw, ch = b->ch;
  LOGD("width=%d, height=%d\n", w, h);
  LOGD("rect_w=%d, rect_h=%d\n", cw, ch);
  set_color_index(COLOR_RED);
  draw_line(0, 0, 0, h);
  draw_line(cw, 0, cw, h);
  for (int i = 0; i < kTouchColumnCells; i++) draw_line(0, i * ch, cw, i * ch);
  draw_line(w - cw, 0, w - cw, h);
  draw_line(w - 1, 0, w - 1, h);
  for (int i = 0; i < kTouchColumnCells; i++) draw_line(w - cw, i * ch, w - 1, i * ch);
  draw_line(cw, 0, w - cw, 0);
  draw_line(0, ch, w, ch);
  for (int j = 0; j < kTouchRowCells; j++) draw_line(j * cw, 0, j * cw, ch);
  draw_line(0, 10 * ch, w, 10 * ch);
  draw_line(0, 11 * ch, w, 11 * ch);
  for (int j = 0; j < kTouchRowCells; j++) draw_line(j * cw, 10 * ch, j * cw, 11 * ch);
  flip_screen();
}

bool area_rectangle_check(int x, int y) {
  if (TouchCell* c = touch_border_mark(&g_border, x, y)) {
    set_color_index(COLOR_GREEN);
    outline(*c);
    LOGD("rect_cnt=%d\n", g_border.done_count);
  }
  return g_border.done_count >= kTouchCellCount;
}

int tp_thread(std::stop_token stop) {
  int fd = open_touch_panel(__func__);
  if (fd < 0) return RESULT_FAIL;
  bool passed = false;
  TouchTrace t;
  struct input_absinfo ax = {}, ay = {};
  if (ft::dev_ioctl(fd, EVIOCGABS(ABS_MT_POSITION_X), &ax) < 0 ||
      ft::dev_ioctl(fd, EVIOCGABS(ABS_MT_POSITION_Y), &ay) < 0) {
    LOGE("mmitest can not get absinfo\n");
  } else {
    t.x_max = ax.maximum;
    t.y_max = ay.maximum;
    LOGD("mmitest tp_width=%d, tp_height=%d\n", t.x_max, t.y_max);
    passed =
        read_touch_events(fd, stop, [&t](const struct input_event& ev) { return tp_handle_event(t, ev); });
  }
  ft::dev_close(fd);
  return passed ? RESULT_PASS : RESULT_FAIL;
}

int test_tp_start(const TestContext& ctx) {
  tp_reset_run(screen_width(), screen_height());
  TestFrame frame(ctx, TEST_TP);
  frame.keys().touch_keys_refused = true;  // the trace crosses where the on-screen keys would be
  clear_screen();
  area_rectangle_init();
  if (!frame.start(tp_thread)) LOGE("mmitest create tp_thread failed." ERRNO_FMT "\n", ERRNO_ARGS);
  return frame.finish(frame.wait(nullptr, nullptr, nullptr));
}
