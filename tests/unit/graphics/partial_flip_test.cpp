// Partial flips: whatever mix of whole flips, partial flips and copies of
// button squares came before, the page a partial flip pans to holds exactly
// the back buffer, although each page lags a frame behind the other.
#include <sys/mman.h>

#include <string>
#include <vector>

#include "graphics_fixture.h"

namespace {

constexpr int W = 96, H = 64;

class PartialFlipTest : public GraphicsTest, public ::testing::WithParamInterface<int> {
 protected:
  void SetUp() override {
    GraphicsTest::SetUp();
    start(W, H, GetParam());
    page_ = static_cast<size_t>(W) * H * bytes();
    map_ = mmap(nullptr, 2 * page_, PROT_READ, MAP_SHARED, fb_->fd(), 0);
    ASSERT_NE(map_, MAP_FAILED);
  }
  void TearDown() override {
    if (map_ != MAP_FAILED) munmap(map_, 2 * page_);
    GraphicsTest::TearDown();
  }
  // The first pixel where the page shown differs from the back buffer, or "".
  std::string shown_differs() const {
    const uint8_t* shown = static_cast<const uint8_t*>(map_) + fb_->shown_page() * page_;
    for (size_t i = 0; i < page_; ++i) {
      if (shown[i] != back().data[i]) {
        const size_t px = i / bytes();
        return "(" + std::to_string(px % W) + ", " + std::to_string(px / W) + ")";
      }
    }
    return "";
  }
  // Fills r in a colour of its own and flips it partially.
  void change(ScreenRect r, int shade) {
    set_color(shade, 255 - shade, shade / 2, 255);
    fill_rect(r.x1, r.y1, r.x2, r.y2);
    flip_screen_damaged(&r, 1);
  }

  size_t page_ = 0;
  void* map_ = MAP_FAILED;
};

TEST_P(PartialFlipTest, ThePageShownAlwaysHoldsTheBackBuffer) {
  paint(10, 20, 30);
  flip_screen();
  ASSERT_EQ(shown_differs(), "");
  struct Step {
    const char* what;
    ScreenRect r;
  };
  // Each rectangle is filled and flipped alone: the page it lands on still
  // lacks the step before's rectangle, which the other page got.
  const Step steps[] = {
      {"a rectangle inside", {10, 10, 30, 20}},
      {"the next frame, on the page the whole flip left behind", {40, 30, 50, 60}},
      {"overlapping the one before", {45, 25, 70, 40}},
      {"past every edge", {-20, -5, W + 10, 3}},
      {"the last column and row", {W - 1, H - 1, W + 5, H + 5}},
      {"wholly off the screen", {W + 2, 0, W + 9, H}},
      {"empty", {20, 20, 20, 40}},
      {"one pixel", {0, 0, 1, 1}},
  };
  int shade = 40;
  for (const Step& s : steps) {
    change(s.r, shade += 25);
    EXPECT_EQ(shown_differs(), "") << s.what;
  }
  // A whole flip leaves the other page unknown; so do squares laid into the
  // hidden page by other means.
  set_color(200, 0, 0, 255);
  fill_rect(0, 30, W, 34);
  flip_screen();
  change({5, 5, 8, 8}, 90);
  EXPECT_EQ(shown_differs(), "") << "after a whole flip";
  refresh_button_squares(0);
  change({60, 5, 62, 9}, 120);
  EXPECT_EQ(shown_differs(), "") << "after squares laid into a page";
  change({61, 6, 70, 12}, 150);
  EXPECT_EQ(shown_differs(), "") << "the frame after that";
  // More rectangles in one frame than are kept apart: the page is copied whole.
  std::vector<ScreenRect> many;
  for (int i = 0; i < 40; ++i) many.push_back({2 * i, i % 8 * 8, 2 * i + 1, i % 8 * 8 + 1});
  set_color(0, 0, 255, 255);
  for (const ScreenRect& r : many) fill_rect(r.x1, r.y1, r.x2, r.y2);
  flip_screen_damaged(many.data(), static_cast<int>(many.size()));
  EXPECT_EQ(shown_differs(), "") << "many rectangles";
  change({30, 40, 33, 44}, 180);
  EXPECT_EQ(shown_differs(), "") << "the frame after many rectangles";
  change({31, 41, 35, 45}, 210);
  EXPECT_EQ(shown_differs(), "") << "and the one after";
}

TEST_P(PartialFlipTest, WhatARectangleCoveredIsWrittenBackAsItWas) {
  paint(1, 2, 3);
  set_color(250, 128, 6, 255);
  fill_rect(W - 4, 1, W, 3);  // inside the rectangle, not across it
  const std::vector<uint8_t> before = snapshot();
  // 6 x 4 pixels of the rectangle are on the screen.
  const ScreenRect r = {W - 6, -3, W + 4, 4};
  const ScreenRect c = clip_screen_rect(r);
  EXPECT_TRUE(c.x1 == W - 6 && c.y1 == 0 && c.x2 == W && c.y2 == 4);
  ASSERT_EQ(screen_rect_bytes(r), size_t{6} * 4 * bytes());
  std::vector<uint8_t> under(screen_rect_bytes(r));
  read_back_rect(r, under.data());
  set_color(9, 200, 9, 255);
  fill_rect(r.x1, r.y1, r.x2, r.y2);
  write_back_rect(r, under.data());
  EXPECT_EQ(snapshot(), before);
  EXPECT_EQ(screen_rect_bytes({5, 5, 5, 9}), 0u);
}

INSTANTIATE_TEST_SUITE_P(Depths, PartialFlipTest, ::testing::Values(16, 32),
                         [](const ::testing::TestParamInfo<int>& i) {
                           return std::to_string(i.param) + "bpp";
                         });

}  // namespace
