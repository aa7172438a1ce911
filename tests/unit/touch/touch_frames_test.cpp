// The frames the touch tests show while a finger moves: each move redraws
// and copies only what changed, and yet the page panned to holds exactly what
// a whole repaint and a whole copy would show.
#include <linux/input.h>
#include <sys/mman.h>

#include <string>
#include <vector>

#include "../graphics/graphics_fixture.h"
#include "items/display/multitouch_test.h"
#include "items/display/touch_panel_test.h"

namespace {

constexpr int W = 240, H = 320;

class TouchFramesTest : public GraphicsTest, public ::testing::WithParamInterface<int> {
 protected:
  void SetUp() override {
    GraphicsTest::SetUp();
    start(W, H, GetParam());
  }
  // The first pixel where the page shown differs from the back buffer, or "".
  std::string shown_differs() const {
    const size_t page = static_cast<size_t>(W) * H * bytes();
    void* m = mmap(nullptr, 2 * page, PROT_READ, MAP_SHARED, fb_->fd(), 0);
    if (m == MAP_FAILED) return "no mapping";
    const uint8_t* shown = static_cast<const uint8_t*>(m) + fb_->shown_page() * page;
    std::string at;
    for (size_t i = 0; i < page && at.empty(); ++i) {
      if (shown[i] != back().data[i])
        at = "(" + std::to_string(i / bytes() % W) + ", " + std::to_string(i / bytes() / W) + ")";
    }
    munmap(m, 2 * page);
    return at;
  }
};

// The squares' centres, one pair a frame: apart, over each other, over the
// title band and the text under it, across the edges, off the screen.
struct Boxes {
  int x1, y1, x2, y2;
};
const Boxes kMoves[] = {
    {200, 80, 40, 280},    {190, 90, 50, 270}, {150, 130, 100, 170}, {130, 140, 120, 150},
    {125, 145, 125, 145},  {60, 20, 180, 40},  {0, 0, 239, 319},     {-5, 330, 250, -8},
    {-100, 100, 400, 100}, {200, 80, 40, 280}, {100, 60, 110, 70},
};

TEST_P(TouchFramesTest, MultiTouchSquaresMoveAsAWholeRepaintDrawsThem) {
  // What a whole repaint shows for each pair of centres.
  std::vector<std::vector<uint8_t>> whole;
  for (const Boxes& b : kMoves) {
    multitouch_reset_run(W, H);
    draw_touch_boxes(b.x1, b.y1, b.x2, b.y2);
    whole.push_back(snapshot());
  }
  // A run: the first frame is painted whole, each move only where it changed.
  multitouch_reset_run(W, H);
  draw_touch_boxes(kMoves[0].x1, kMoves[0].y1, kMoves[0].x2, kMoves[0].y2);
  for (size_t i = 1; i < std::size(kMoves); ++i) {
    const Boxes& b = kMoves[i];
    draw_touch_boxes(b.x1, b.y1, b.x2, b.y2);
    EXPECT_TRUE(snapshot() == whole[i]) << "move " << i;
    EXPECT_EQ(shown_differs(), "") << "move " << i;
  }
}

input_event abs(int code, int value) {
  input_event ev{};
  ev.type = EV_ABS;
  ev.code = code;
  ev.value = value;
  return ev;
}

TEST_P(TouchFramesTest, TraceFramesHoldTheWholeBackBuffer) {
  tp_reset_run(W, H);
  clear_screen();
  area_rectangle_init();
  TouchTrace t;
  t.x_max = W;  // panel units are pixels
  t.y_max = H;
  // Through the middle, into border cells (each turns green), along the
  // right edge and the last pixel row, off the screen and back.
  const TouchPoint points[] = {{120, 160}, {90, 100},  {20, 100},  {20, 200}, {120, 220},
                               {239, 220}, {239, 319}, {150, 319}, {150, 10}, {400, 10},
                               {200, 150}, {-50, 150}, {60, 150},  {60, 151}, {5, 5}};
  int frames = 0;
  for (const TouchPoint& p : points) {
    const uint32_t before = fb_->pan_count();
    EXPECT_FALSE(tp_handle_event(t, abs(ABS_MT_POSITION_X, p.x)));
    EXPECT_FALSE(tp_handle_event(t, abs(ABS_MT_POSITION_Y, p.y)));
    if (fb_->pan_count() == before) continue;
    ++frames;
    EXPECT_EQ(shown_differs(), "") << "to (" << p.x << ", " << p.y << ")";
  }
  EXPECT_GE(frames, 10);
}

INSTANTIATE_TEST_SUITE_P(Depths, TouchFramesTest, ::testing::Values(16, 32),
                         [](const ::testing::TestParamInfo<int>& i) {
                           return std::to_string(i.param) + "bpp";
                         });

}  // namespace
