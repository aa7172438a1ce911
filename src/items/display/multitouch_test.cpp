#include "items/display/multitouch_test.h"

#include <linux/input.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <stop_token>
#include <utility>
#include <vector>

#include "core/test_frame.h"
#include "core/test_registry.h"
#include "items/display/touch_reader.h"
#include "platform/log.h"
#include "platform/platform.h"
#include "ui/graphics.h"
#include "ui/test_screen.h"

namespace {

// The run's squares: set by the handler before the reader starts, then
// written by the reader only.
MultiTouchState g_state;

// The squares as last drawn, each with the pixels it covers, so that a move
// takes them away and draws them anew without repainting the whole screen.
// The first drawing of a run paints the screen whole.
struct DrawnSquare {
  ScreenRect at{0, 0, 0, 0};
  std::vector<uint8_t> under;
};
DrawnSquare g_drawn[2];
bool g_drawn_valid = false;

// The square of half side s around (x, y), as fill_rect covers it.
ScreenRect square_at(int x, int y, int s) {
  auto side = [s](int c, int limit) {
    const long long lo = std::clamp<long long>(static_cast<long long>(c) - s, 0, limit);
    const long long hi = std::clamp<long long>(static_cast<long long>(c) + s, 0, limit);
    return std::pair<int, int>(static_cast<int>(lo), static_cast<int>(hi));
  };
  const auto [x1, x2] = side(x, screen_width());
  const auto [y1, y2] = side(y, screen_height());
  return clip_screen_rect({x1, y1, x2, y2});
}

// Keeps what lies under the square, then fills it (the colour is set).
void draw_square(DrawnSquare& d, ScreenRect at) {
  d.at = at;
  d.under.resize(screen_rect_bytes(at));
  read_back_rect(at, d.under.data());
  fill_rect(at.x1, at.y1, at.x2, at.y2);
}

// Less than d away from the centre on both axes.
bool on(MtPoint p, MtPoint centre, int d) {
  return touch_distance(p.x, centre.x) < d && touch_distance(p.y, centre.y) < d;
}

}  // namespace

bool multitouch_handle_event(MtContacts& c, const struct input_event& ev) {
  MultiTouchState& st = g_state;
  bool passed = false;
  if (ev.type == EV_ABS && ev.code == ABS_MT_POSITION_X) {
    c.cur.x = touch_scale(ev.value, st.width, c.x_max);
    c.x_seen = 1;
    LOGD("mmitesthhlX:%0x\n\n", ev.value);
  } else if (ev.type == EV_ABS && ev.code == ABS_MT_POSITION_Y) {
    c.cur.y = touch_scale(ev.value, st.height, c.y_max);
    LOGD("mmitesthhlY:%0x\n\n", ev.value);
    if (c.x_seen != 1) return false;
    LOGD("mmitesthhl cur:%0x-%0x\n\n", c.cur.x, c.cur.y);
    MultiTouchAction action = multitouch_point(&st, c.last, c.cur);
    if (action == MT_PICKED_UP) {
      draw_touch_boxes(c.last.x, c.last.y, c.cur.x, c.cur.y);
      LOGD("mmitesthhl cur:%0x-%0x,last:%0x-%0x \n\n", c.cur.x, c.cur.y, c.last.x, c.last.y);
    } else if (action == MT_MOVED || action == MT_MOVED_CLOSE) {
      draw_touch_boxes(st.b.x, st.b.y, st.a.x, st.a.y);
      passed = action == MT_MOVED_CLOSE;
      LOGD("mmitesthhl draw_point1:%0x-%0x,draw_point2:%0x-%0x \n\n", st.a.x, st.a.y, st.b.x, st.b.y);
    }
    c.last = c.cur;
  } else if (ev.type == EV_ABS) {
    c.x_seen = 0;
  } else if (ev.type == EV_SYN) {
    c.x_seen = 0;
    if (ev.code == SYN_REPORT) LOGD("mmitest SYN_RP:%d\n\n", ev.value);
    if (ev.code == SYN_MT_REPORT) LOGD("mmitest SYN_MT_RP:%d\n\n", ev.value);
  }
  return passed;
}

void multitouch_reset_run(int width, int height) {
  multitouch_reset(&g_state, width, height);
  g_drawn_valid = false;
}

void multitouch_reset(MultiTouchState* st, int width, int height) {
  *st = {};
  st->width = width;
  st->height = height;
  st->s = height >> 4;
  st->p1 = {width - (height >> 3), height / 4};
  st->p2 = {height >> 3, height - (height >> 3)};
  st->a = st->p1;
  st->b = st->p2;
}

MultiTouchAction multitouch_point(MultiTouchState* st, MtPoint last, MtPoint cur) {
  if (last.x == 0 || last.y == 0) return MT_NONE;
  const int s = st->s, w = st->width, h = st->height;
  if (!st->grabbed) {
    bool apart = touch_distance(last.x, cur.x) > w - 3 * (h >> 3) && touch_distance(last.y, cur.y) > h / 2;
    bool last_on = on(last, st->p1, s) || on(last, st->p2, s);
    bool cur_on = on(cur, st->p1, s) || on(cur, st->p2, s);
    if (!(apart && last_on && cur_on)) return MT_NONE;
    st->a = last;
    st->b = cur;
    st->grabbed = 1;
    return MT_PICKED_UP;
  }
  if (on(cur, st->a, 2 * s)) {
    st->a_new = cur;
    st->a_moved = 1;
  } else if (on(cur, st->b, 2 * s)) {
    st->b_new = cur;
    st->b_moved = 1;
  } else {
    return MT_NONE;  // a jump: the square stays where it was
  }
  if (!(st->a_moved && st->b_moved)) return MT_NONE;
  st->a = st->a_new;
  st->b = st->b_new;
  st->a_moved = st->b_moved = 0;
  return touch_distance(st->a.x, st->b.x) < 4 * s && touch_distance(st->a.y, st->b.y) < 8 * s ? MT_MOVED_CLOSE
                                                                                              : MT_MOVED;
}

void draw_touch_boxes(int x1, int y1, int x2, int y2) {
  const int s = g_state.s;
  const ScreenRect next[2] = {square_at(x1, y1, s), square_at(x2, y2, s)};
  if (!g_drawn_valid) {
    const char* title = test_title(TEST_MULTITOUCH);
    open_test_screen(title != nullptr ? title : "");
    set_color_index(COLOR_GREEN);
    ui_show_text(2, 0, "请通过两点触摸同时移动两个方框,使之靠近");
    set_color_index(COLOR_YELLOW);
    draw_square(g_drawn[0], next[0]);
    draw_square(g_drawn[1], next[1]);
    g_drawn_valid = true;
    flip_screen();
    return;
  }
  // The screen under the squares comes back, the last one drawn first (it
  // may lie over the other), and the squares are drawn where they are now:
  // the same pixels as a whole repaint, of which only these four squares
  // changed.
  const ScreenRect changed[4] = {g_drawn[0].at, g_drawn[1].at, next[0], next[1]};
  write_back_rect(g_drawn[1].at, g_drawn[1].under.data());
  write_back_rect(g_drawn[0].at, g_drawn[0].under.data());
  set_color_index(COLOR_YELLOW);
  draw_square(g_drawn[0], next[0]);
  draw_square(g_drawn[1], next[1]);
  flip_screen_damaged(changed, 4);
}

int multitouch_thread(std::stop_token stop) {
  int fd = open_touch_panel(__func__);
  if (fd < 0) return RESULT_FAIL;
  bool passed = false;
  MtContacts c;
  struct input_absinfo ax = {}, ay = {};
  if (ft::dev_ioctl(fd, EVIOCGABS(ABS_MT_POSITION_X), &ax) < 0) {
    LOGE("mmitest can not get absinfo\n" ERRNO_FMT "\n", ERRNO_ARGS);
  } else if (ft::dev_ioctl(fd, EVIOCGABS(ABS_MT_POSITION_Y), &ay) < 0) {
    LOGE("mmitest can not get absinfo" ERRNO_FMT "\n", ERRNO_ARGS);
  } else {
    c.x_max = ax.maximum;
    c.y_max = ay.maximum;
    LOGD("mmitest [%s]tp width=%d, height=%d\n", __func__, c.x_max, c.y_max);
    passed = read_touch_events(fd, stop,
                               [&c](const struct input_event& ev) { return multitouch_handle_event(c, ev); });
  }
  ft::dev_close(fd);
  return passed ? RESULT_PASS : RESULT_FAIL;
}

int test_multitouch_start(const TestContext& ctx) {
  multitouch_reset_run(screen_width(), screen_height());
  TestFrame frame(ctx, TEST_MULTITOUCH);
  frame.keys().touch_keys_refused = true;  // the squares lie where the on-screen keys would be
  draw_touch_boxes(g_state.p1.x, g_state.p1.y, g_state.p2.x, g_state.p2.y);
  if (!frame.start(multitouch_thread))
    LOGE("mmitest create multitouch_thread failed." ERRNO_FMT "\n", ERRNO_ARGS);
  return frame.finish(frame.wait(nullptr, nullptr, nullptr));
}
