// The touch-panel test's cells and the multi-touch test's squares on a
// 720 x 1280 screen.
#include <gtest/gtest.h>

#include <linux/input.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <stop_token>
#include <string>
#include <thread>

#include "items/display/multitouch_test.h"
#include "items/display/touch_panel_test.h"
#include "items/display/touch_reader.h"
#include "platform/platform.h"

namespace {

constexpr int kW = 720, kH = 1280;

// ------------------------------------------------------------ border cells

class TouchBorderTest : public ::testing::Test {
 protected:
  TouchBorderTest() { touch_border_init(&b_, kW, kH); }
  // "L4", "T2", ... or "none".
  std::string cell_at(int x, int y) {
    TouchCell* c = touch_border_cell(&b_, x, y);
    if (c == nullptr) return "none";
    struct Column {
      const char* name;
      TouchCell* cells;
      int n;
    };
    for (const Column& col : {Column{"L", b_.L, kTouchColumnCells}, Column{"R", b_.R, kTouchColumnCells},
                              Column{"T", b_.T, kTouchRowCells}, Column{"B", b_.B, kTouchRowCells}}) {
      if (c >= col.cells && c < col.cells + col.n) return col.name + std::to_string(c - col.cells);
    }
    return "stray";
  }
  TouchBorder b_;
};

TEST_F(TouchBorderTest, CellSizesAndStartingCells) {
  EXPECT_EQ(b_.cw, 144);
  EXPECT_EQ(b_.ch, 116);
  EXPECT_EQ(b_.done_count, 4);
  EXPECT_TRUE(b_.T[0].done && b_.T[4].done && b_.B[0].done && b_.B[4].done);
  EXPECT_FALSE(b_.T[1].done || b_.B[3].done || b_.L[0].done || b_.R[10].done);
  // corners of a right-column cell end at the last pixel column
  EXPECT_EQ(b_.R[2].A.x, 576);
  EXPECT_EQ(b_.R[2].B.x, 719);
  EXPECT_EQ(b_.R[2].C.y, 348);
  EXPECT_EQ(b_.B[1].A.y, 1160);
  EXPECT_EQ(b_.B[1].D.y, 1276);
}

TEST_F(TouchBorderTest, PointsToCells) {
  struct Case {
    int x, y;
    const char* cell;
  };
  const Case cases[] = {
      {144, 500, "L4"},   {145, 500, "none"}, {0, 0, "L0"},      // x = cw is the left column
      {576, 500, "R4"},   {575, 500, "none"}, {719, 500, "R4"},  // x = W - cw the right one
      {720, 500, "none"},                                        // past the screen
      {300, 116, "T2"},   {300, 117, "none"}, {300, 0, "T2"},    // y = ch still the top row
      {300, 1160, "B2"},  {300, 1276, "B2"},  {300, 1159, "none"}, {300, 1277, "none"},
      {10, 10, "L0"},     {710, 10, "R0"},    {10, 1200, "L10"},   {710, 1200, "R10"},  // corners: columns
      {145, 10, "T1"},    {575, 1200, "B3"},  {10, 1277, "none"},  // below the last row of cells
      {-1, 10, "T0"},     {-200, 10, "none"},
  };
  for (const Case& c : cases) EXPECT_EQ(cell_at(c.x, c.y), c.cell) << "(" << c.x << ", " << c.y << ")";
}

TEST_F(TouchBorderTest, EveryCellOnceAndTheCornerRowCellsNever) {
  EXPECT_NE(touch_border_mark(&b_, 300, 50), nullptr);
  EXPECT_EQ(touch_border_mark(&b_, 310, 60), nullptr);  // T2 again
  EXPECT_EQ(b_.done_count, 5);
  // every pixel of the screen, row by row
  for (int y = 0; y < kH; y += 4) {
    for (int x = 0; x < kW; x += 4) touch_border_mark(&b_, x, y);
  }
  EXPECT_EQ(b_.done_count, kTouchCellCount);
  EXPECT_EQ(touch_border_mark(&b_, -1, 10), nullptr);  // T0 started done
}

// ------------------------------------------------------------ squares

TEST(MultiTouchGeometry, StartSquares) {
  MultiTouchState st;
  multitouch_reset(&st, kW, kH);
  EXPECT_EQ(st.s, 80);
  EXPECT_EQ(st.p1.x, 560);
  EXPECT_EQ(st.p1.y, 320);
  EXPECT_EQ(st.p2.x, 160);
  EXPECT_EQ(st.p2.y, 1120);
  EXPECT_EQ(st.grabbed, 0);
}

TEST(MultiTouchGeometry, PickUpNeedsOneFingerOnEachSquare) {
  struct Case {
    MtPoint last, cur;
    bool picked;
  };
  const Case cases[] = {
      {{560, 320}, {160, 1120}, true},  {{160, 1120}, {560, 320}, true},  // either order
      {{481, 241}, {239, 1199}, true},                                    // just inside both squares
      {{480, 320}, {160, 1120}, false},                                   // 80 off P1's centre
      {{560, 320}, {160, 1200}, false},                                   // 80 off P2's centre
      {{560, 320}, {600, 360}, false},                                    // both on P1: not apart
      {{560, 320}, {360, 1120}, false},                                   // second finger off the squares
      {{0, 320}, {160, 1120}, false},   {{560, 0}, {160, 1120}, false},   // no previous point yet
  };
  for (const Case& c : cases) {
    MultiTouchState st;
    multitouch_reset(&st, kW, kH);
    EXPECT_EQ(multitouch_point(&st, c.last, c.cur) == MT_PICKED_UP, c.picked)
        << "(" << c.last.x << "," << c.last.y << ") then (" << c.cur.x << "," << c.cur.y << ")";
    EXPECT_EQ(st.grabbed, c.picked ? 1 : 0);
    if (c.picked) {
      EXPECT_EQ(st.a.x, c.last.x);
      EXPECT_EQ(st.b.y, c.cur.y);
    }
  }
}

TEST(MultiTouchGeometry, MovesInPairsAndPassesWhenClose) {
  struct Case {
    MtPoint a_new, b_new;
    MultiTouchAction second;
  };
  const Case cases[] = {
      {{500, 400}, {181, 1000}, MT_MOVED_CLOSE},  // 319 apart across
      {{500, 400}, {180, 1000}, MT_MOVED},        // 320
      {{400, 400}, {200, 1039}, MT_MOVED_CLOSE},  // 639 apart down
      {{400, 400}, {200, 1040}, MT_MOVED},        // 640
  };
  for (const Case& c : cases) {
    MultiTouchState st;
    multitouch_reset(&st, kW, kH);
    st.grabbed = 1;
    st.a = {500, 400};
    st.b = {200, 1000};
    EXPECT_EQ(multitouch_point(&st, {1, 1}, c.a_new), MT_NONE);  // one square alone: no redraw
    EXPECT_EQ(st.a.x, 500);
    EXPECT_EQ(multitouch_point(&st, c.a_new, c.b_new), c.second);
    EXPECT_EQ(st.a.x, c.a_new.x);
    EXPECT_EQ(st.b.y, c.b_new.y);
    EXPECT_EQ(st.a_moved + st.b_moved, 0);
  }
}

TEST(MultiTouchGeometry, AJumpOfASquareSideLosesIt) {
  MultiTouchState st;
  multitouch_reset(&st, kW, kH);
  st.grabbed = 1;
  st.a = {500, 400};
  st.b = {200, 1000};
  EXPECT_EQ(multitouch_point(&st, {1, 1}, {660, 400}), MT_NONE);  // 160 = 2s: off A
  EXPECT_EQ(multitouch_point(&st, {1, 1}, {210, 990}), MT_NONE);  // B moves, A has none
  EXPECT_EQ(st.a_moved, 0);
  EXPECT_EQ(st.a.x, 500);
  EXPECT_EQ(multitouch_point(&st, {1, 1}, {659, 400}), MT_MOVED);  // 159: A again
  EXPECT_EQ(st.a.x, 659);
  EXPECT_EQ(st.b.x, 210);
}

// A panel that reports positions far outside its range (a negative or tiny
// maximum) scales them to points anywhere in int; the distance rules still
// hold and never overflow (the sanitizer build checks that), and such points
// are not on any square.
TEST(TouchReaders, PointsFarOffTheScreenAreFarApart) {
  auto abs_event = [](int code, int value) {
    struct input_event ev = {};
    ev.type = EV_ABS;
    ev.code = static_cast<__u16>(code);
    ev.value = value;
    return ev;
  };
  tp_reset_run(kW, kH);
  TouchTrace t;
  t.x_max = 1;
  t.y_max = -1;
  for (int v : {2147483647, -2147483647 - 1, 5, -5}) {
    tp_handle_event(t, abs_event(ABS_MT_POSITION_X, v));
    tp_handle_event(t, abs_event(ABS_MT_POSITION_Y, v));
  }

  MultiTouchState st;
  multitouch_reset(&st, kW, kH);
  const MtPoint far_neg{-2147483647 - 1, -2147483647 - 1}, far_pos{2147483647, 2147483647};
  EXPECT_EQ(multitouch_point(&st, far_pos, far_neg), MT_NONE);
  EXPECT_EQ(multitouch_point(&st, st.p1, far_neg), MT_NONE);
  EXPECT_FALSE(st.grabbed);
  st.grabbed = 1;
  EXPECT_EQ(multitouch_point(&st, st.p1, far_neg), MT_NONE);  // lost: far from both squares

  multitouch_reset_run(kW, kH);
  MtContacts c;
  c.x_max = -1;
  c.y_max = 1;
  for (int v : {2147483647, -2147483647 - 1}) {
    multitouch_handle_event(c, abs_event(ABS_MT_POSITION_X, v));
    multitouch_handle_event(c, abs_event(ABS_MT_POSITION_Y, v));
  }
}

}  // namespace

// A panel that has gone (its far end closed: every wait returns at once with a
// hang-up, and reads fail) is looked at again after a rest, not in a loop
// that holds a processor; the stop still ends the reader at once.
class CountingPolls : public ft::Platform {
 public:
  int poll(struct pollfd* fds, nfds_t n, int timeout_ms) override {
    polls++;
    return ft::Platform::poll(fds, n, timeout_ms);
  }
  std::atomic<int> polls{0};
};

TEST(TouchReaders, AGonePanelIsWaitedForNotSpunOn) {
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sv), 0);
  close(sv[1]);
  CountingPolls platform;
  ft::set_platform(&platform);
  int events = 0;
  {
    std::jthread reader([&](std::stop_token stop) {
      read_touch_events(sv[0], stop, [&](const struct input_event&) { return ++events > 0; });
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  }  // the stop, and the join
  ft::set_platform(nullptr);
  close(sv[0]);
  EXPECT_EQ(events, 0);
  // About one wait per 50 ms rest; a reader without the rest waits thousands of times.
  EXPECT_GE(platform.polls.load(), 1);
  EXPECT_LE(platform.polls.load(), 20);
}
