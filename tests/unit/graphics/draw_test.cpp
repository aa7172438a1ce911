// Rectangles, blending, surfaces, page flips and the standard screen elements.
#include <gtest/gtest.h>
#include <linux/fb.h>
#include <sys/mman.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "graphics_fixture.h"
#include "sim/device.h"

namespace {

class DrawTest : public GraphicsTest {
 protected:
  // Every pixel inside the clipped rectangle is `in`, every other one `out`.
  void expect_rect(int x1, int y1, int x2, int y2, Rgba in, Rgba out) {
    for (int y = 0; y < screen_height(); ++y)
      for (int x = 0; x < screen_width(); ++x) {
        bool inside = x >= x1 && x < x2 && y >= y1 && y < y2;
        ASSERT_EQ(px(x, y), inside ? in : out) << x << "," << y;
      }
  }
  // Every pixel of the page shown equals the back buffer (as 8-bit RGB).
  void expect_shown_equals_back() {
    for (int y = 0; y < screen_height(); ++y)
      for (int x = 0; x < screen_width(); ++x) {
        int r, g, b;
        ASSERT_TRUE(fb_->pixel(x, y, &r, &g, &b));
        Rgba p = px(x, y);
        if (bytes() == 2) p = {p.r << 3 | p.r >> 2, p.g << 2 | p.g >> 4, p.b << 3 | p.b >> 2, 255};
        ASSERT_EQ((Rgba{r, g, b, 255}), (Rgba{p.r, p.g, p.b, 255})) << x << "," << y;
      }
  }
};

TEST_F(DrawTest, FillRectClipsAndIgnoresEmptyRectangles) {
  for (int bpp : {32, 16}) {
    SCOPED_TRACE(bpp);
    graphics_close();
    start(40, 30, bpp);
    const Rgba black = {0, 0, 0, 255};
    const Rgba red = bpp == 32 ? Rgba{255, 0, 0, 255} : Rgba{31, 0, 0, 255};
    struct Case {
      int x1, y1, x2, y2;  // as passed
      int cx1, cy1, cx2, cy2;  // what gets painted
    } cases[] = {
        {5, 6, 12, 9, 5, 6, 12, 9},
        {-5, -7, 3, 4, 0, 0, 3, 4},
        {35, 25, 100, 100, 35, 25, 40, 30},
        {INT_MIN, INT_MIN, INT_MAX, INT_MAX, 0, 0, 40, 30},
        {12, 5, 12, 9, 0, 0, 0, 0},    // x2 == x1
        {12, 5, 4, 9, 0, 0, 0, 0},     // x2 < x1
        {2, 9, 8, 3, 0, 0, 0, 0},      // y2 < y1
        {40, 0, 50, 30, 0, 0, 0, 0},   // right of the screen
        {0, -9, 40, 0, 0, 0, 0, 0},    // above it
    };
    for (const auto& c : cases) {
      paint(0, 0, 0);
      set_color(255, 0, 0, 255);
      fill_rect(c.x1, c.y1, c.x2, c.y2);
      expect_rect(c.cx1, c.cy1, c.cx2, c.cy2, red, black);
    }
  }
}

TEST_F(DrawTest, BlendingRgba8888) {
  start(16, 8, 32);
  // Alpha 128 over black gives about half; alpha 0 leaves the pixel; 255 paints.
  paint(0, 0, 0);
  // colour * a + old * (1 - a), rounded, per channel; the alpha byte blends
  // the colour's alpha the same way.
  auto mix = [](int c, int o, int a) { return (c * a + o * (255 - a) + 127) / 255; };
  set_color(255, 255, 255, 128);
  fill_rect(0, 0, 4, 4);
  const Rgba half = {128, 128, 128, mix(128, 255, 128)};
  EXPECT_EQ(px(1, 1), half);
  set_color(255, 255, 255, 0);
  fill_rect(0, 0, 16, 8);
  EXPECT_EQ(px(1, 1), half);
  EXPECT_EQ(px(8, 1), (Rgba{0, 0, 0, 255}));
  paint(10, 20, 30);
  set_color(200, 100, 50, 77);
  fill_rect(0, 0, 16, 8);
  EXPECT_EQ(px(15, 7), (Rgba{mix(200, 10, 77), mix(100, 20, 77), mix(50, 30, 77), mix(77, 255, 77)}));
  set_color(1, 2, 3, 255);
  fill_rect(0, 0, 16, 8);
  EXPECT_EQ(px(3, 3), (Rgba{1, 2, 3, 255}));
}

TEST_F(DrawTest, BlendingRgb565) {
  start(16, 8, 16);
  paint(0, 0, 0);
  set_color(255, 255, 255, 128);
  fill_rect(0, 0, 4, 4);
  EXPECT_EQ(px(1, 1), (Rgba{16, 32, 16, 255}));
  set_color(255, 255, 255, 0);
  fill_rect(0, 0, 16, 8);
  EXPECT_EQ(px(1, 1), (Rgba{16, 32, 16, 255}));
  // Opaque colours land on the nearest 5/6/5 value; full intensity stays full.
  set_color(255, 128, 0, 255);
  fill_rect(0, 0, 16, 8);
  EXPECT_EQ(px(0, 0), (Rgba{31, 32, 0, 255}));
  const GGLSurface& s = back();
  EXPECT_EQ(s.format, GGL_PIXEL_FORMAT_RGB_565);
  EXPECT_EQ(s.stride, 16);
}

TEST_F(DrawTest, ColourTable) {
  start(8, 8, 32);
  struct Case {
    int index;
    Rgba want;
  } cases[] = {{0, {255, 255, 255, 255}}, {6, {33, 16, 28, 255}},  {8, {62, 30, 51, 255}},
               {9, {235, 214, 228, 255}}, {11, {17, 9, 14, 255}},  {12, {0, 0, 0, 255}},
               {-1, {0, 0, 0, 255}},      {1000, {0, 0, 0, 255}}};
  for (const auto& c : cases) {
    paint(90, 90, 90);
    set_color_index(c.index);
    fill_rect(0, 0, 8, 8);
    EXPECT_EQ(px(4, 4), c.want) << c.index;
  }
}

TEST_F(DrawTest, FlipsAlternatePagesAndShowTheBackBuffer) {
  for (int bpp : {32, 16}) {
    SCOPED_TRACE(bpp);
    graphics_close();
    start(720, 1280, bpp);
    EXPECT_EQ(fb_->shown_page(), 0);
    const uint32_t pans = fb_->pan_count();
    EXPECT_GE(pans, 1u);  // start-up pans to page 0

    paint(255, 0, 0);
    set_color(0, 255, 0, 255);
    draw_text(10, 100, "\xE6\xB5\x8B\xE8\xAF\x95 test");
    flip_screen();
    EXPECT_EQ(graphics_shown_page(), 1);
    EXPECT_EQ(fb_->shown_page(), 1);
    expect_shown_equals_back();
    // Drawing after the flip does not reach the screen.
    paint(0, 0, 255);
    int r, g, b;
    ASSERT_TRUE(fb_->pixel(0, 0, &r, &g, &b));
    EXPECT_EQ((Rgba{r, g, b, 0}), (Rgba{255, 0, 0, 0}));

    flip_screen();
    EXPECT_EQ(fb_->shown_page(), 0);
    expect_shown_equals_back();
    EXPECT_EQ(fb_->pan_count(), pans + 2);
  }
}

TEST_F(DrawTest, FirstFramesAreExactWhileTheirMemoryIsStillBeingPopulated) {
  // Right after start-up the frame memory is still being populated behind
  // the drawing: the first frames must show exactly what was drawn, and a
  // close in the middle of it must be clean.
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    graphics_close();
    start(1080, 2340, 32);
    if (round == 1) continue;  // closed again at once by the next round
    paint(10 * round, 200, 30);
    fill_rect(0, 2000, 1080, 2340);
    set_color(255, 255, 255, 255);
    draw_text(0, 2300, "\xE6\xB5\x8B\xE8\xAF\x95");
    flip_screen();
    expect_shown_equals_back();
    paint(1, 2, 3);
    flip_screen();
    expect_shown_equals_back();
  }
}

TEST_F(DrawTest, PopulatingLeavesThePageShownAtStartAsItWas) {
  // Page 0 is on the display from start-up until the first flip, holding
  // whatever the device showed; the helpers that fault its memory in must
  // not change a byte of it.
  fb_ = std::make_unique<sim::Framebuffer>(720, 1280, 32);
  const size_t page = size_t{720} * 1280 * 4;
  void* m = mmap(nullptr, page, PROT_READ | PROT_WRITE, MAP_SHARED, fb_->fd(), 0);
  ASSERT_NE(m, MAP_FAILED);
  auto* shown = static_cast<uint8_t*>(m);
  for (size_t i = 0; i < page; ++i) shown[i] = static_cast<uint8_t>(i * 7 + (i >> 12));
  const std::vector<uint8_t> before(shown, shown + page);
  install({fb_->spec()});
  ASSERT_EQ(graphics_init(), 0);
  // Time for the helpers to get through the page (a few milliseconds); the
  // close then waits for any still at work.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  graphics_close();
  EXPECT_TRUE(std::equal(before.begin(), before.end(), shown));
  munmap(m, page);
}

TEST_F(DrawTest, AFlipBesideIsWholeBeforeTheNextDrawing) {
  for (int bpp : {32, 16}) {
    SCOPED_TRACE(bpp);
    graphics_close();
    start(1080, 2340, bpp);
    const uint32_t pans = fb_->pan_count();
    paint(20, 40, 60);
    const std::vector<uint8_t> first = snapshot();
    flip_screen_beside();
    // Drawn at once: it must not reach the page the first frame is copied to.
    paint(200, 100, 0);
    set_color(255, 255, 255, 255);
    draw_text(0, 100, "\xE6\xB5\x8B");
    EXPECT_EQ(graphics_shown_page(), 1);
    EXPECT_EQ(fb_->pan_count(), pans + 1);
    void* m = mmap(nullptr, 2 * first.size(), PROT_READ, MAP_SHARED, fb_->fd(), 0);
    ASSERT_NE(m, MAP_FAILED);
    EXPECT_TRUE(std::equal(first.begin(), first.end(), static_cast<const uint8_t*>(m) + first.size()));
    munmap(m, 2 * first.size());
    flip_screen();
    EXPECT_EQ(fb_->shown_page(), 0);
    expect_shown_equals_back();
  }
}

TEST_F(DrawTest, SixteenBitPagesAndBackBufferTakeTwoBytesAPixel) {
  start(720, 1280, 16);
  EXPECT_EQ(back().format, GGL_PIXEL_FORMAT_RGB_565);
  EXPECT_EQ(back().width, 720u);
  EXPECT_EQ(back().height, 1280u);
  EXPECT_EQ(back().stride, 720);
  // The page at 720 * 1280 * 2 bytes is page 1: the last row shows up there.
  paint(0, 0, 0);
  set_color(255, 255, 255, 255);
  fill_rect(0, 1279, 720, 1280);
  flip_screen();
  int r, g, b;
  ASSERT_TRUE(fb_->pixel(719, 1279, &r, &g, &b));
  EXPECT_EQ((Rgba{r, g, b, 0}), (Rgba{255, 255, 255, 0}));
  ASSERT_TRUE(fb_->pixel(719, 1278, &r, &g, &b));
  EXPECT_EQ((Rgba{r, g, b, 0}), (Rgba{0, 0, 0, 0}));
}

TEST_F(DrawTest, StandardElements) {
  start(720, 1280, 32);
  const int W = 720, H = 1280, b = H / 8, s = H / 16;
  clear_screen();
  EXPECT_EQ(px(300, 500), (Rgba{33, 16, 28, 255}));
  draw_title("\xE6\xB5\x8B\xE8\xAF\x95");
  EXPECT_EQ(px(0, 0), (Rgba{62, 30, 51, 255}));
  EXPECT_EQ(px(W - 1, 79), (Rgba{62, 30, 51, 255}));
  EXPECT_EQ(px(W - 1, 80), (Rgba{33, 16, 28, 255}));
  // The title text is drawn in colour 9, which stays current.
  fill_rect(0, 200, 1, 201);
  EXPECT_EQ(px(0, 200), (Rgba{235, 214, 228, 255}));

  ui_draw_buttons("\xE6\x88\x90\xE5\x8A\x9F", "\xE4\xB8\x8B\xE4\xB8\x80\xE9\xA1\xB5",
                  "\xE5\xA4\xB1\xE8\xB4\xA5");
  EXPECT_EQ(px(0, H - b), (Rgba{0, 255, 0, 255}));
  EXPECT_EQ(px(b - 1, H - 1), (Rgba{0, 255, 0, 255}));
  EXPECT_EQ(px(b, H - 1), (Rgba{33, 16, 28, 255}));
  EXPECT_EQ(px(W - b, H - b), (Rgba{255, 0, 0, 255}));
  EXPECT_EQ(px(W - b - 1, H - 1), (Rgba{33, 16, 28, 255}));
  EXPECT_EQ(px(W / 2 - s, H - 1), (Rgba{0, 0, 255, 255}));
  EXPECT_EQ(px(W / 2 + s - 1, H - b), (Rgba{0, 0, 255, 255}));
  EXPECT_EQ(px(W / 2 + s, H - 1), (Rgba{33, 16, 28, 255}));
  EXPECT_EQ(px(W / 2 - s - 1, H - 1), (Rgba{33, 16, 28, 255}));
  EXPECT_EQ(px(0, H - b - 1), (Rgba{33, 16, 28, 255}));
}

TEST_F(DrawTest, MiddleLabelPlacementFollowsItsByteLength) {
  start(720, 1280, 32);
  const int W = 720, H = 1280, b = H / 8, s = H / 16, cw = 29;
  struct Case {
    const char* label;
    int offset;  // left of the centre
  } cases[] = {
      {"\xE4\xB8\x8B\xE4\xB8\x80\xE9\xA1\xB5", 3 * cw / 2},  // three characters, 9 bytes
      {"\xE9\x87\x8D\xE6\xB5\x8B\xE5\xA4\xB1\xE8\xB4\xA5\xE9\xA1\xB9", 5 * cw / 2},  // 15 bytes
      {"\xE8\xBF\x94\xE5\x9B\x9E", cw},  // two characters
  };
  for (const auto& c : cases) {
    clear_screen();
    ui_draw_buttons(nullptr, c.label, nullptr);
    std::vector<uint8_t> got = snapshot();
    clear_screen();
    set_color(0, 0, 255, 255);
    fill_rect(W / 2 - s, H - b, W / 2 + s, H);
    set_color(255, 255, 255, 255);
    draw_text(W / 2 - c.offset, H - s + 35 / 2, c.label);
    EXPECT_TRUE(snapshot() == got) << c.label;
  }
  // Labels left out draw nothing.
  clear_screen();
  std::vector<uint8_t> before = snapshot();
  ui_draw_buttons(nullptr, nullptr, nullptr);
  EXPECT_TRUE(snapshot() == before);
}

TEST_F(DrawTest, BlitSurface) {
  start(8, 8, 32);
  paint(0, 0, 0);
  EXPECT_EQ(surface_width(nullptr), 0);
  EXPECT_EQ(surface_height(nullptr), 0);
  std::vector<uint8_t> before = snapshot();
  blit_surface(nullptr, 0, 0, 4, 4, 0, 0);
  EXPECT_EQ(snapshot(), before);

  // A 3 x 2 RGBA source: opaque, transparent and half-transparent pixels.
  uint8_t pixels[2][4][4] = {
      {{255, 0, 0, 255}, {0, 255, 0, 0}, {0, 0, 255, 128}, {9, 9, 9, 255}},
      {{1, 2, 3, 255}, {4, 5, 6, 255}, {7, 8, 9, 255}, {9, 9, 9, 255}},
  };
  GGLSurface src{};
  src.version = sizeof(GGLSurface);
  src.width = 3;
  src.height = 2;
  src.stride = 4;  // one pixel of padding a row, never drawn
  src.data = &pixels[0][0][0];
  src.format = GGL_PIXEL_FORMAT_RGBA_8888;
  EXPECT_EQ(surface_width(&src), 3);
  EXPECT_EQ(surface_height(&src), 2);
  blit_surface(&src, 0, 0, 3, 2, 2, 3);
  EXPECT_EQ(px(2, 3), (Rgba{255, 0, 0, 255}));
  EXPECT_EQ(px(3, 3), (Rgba{0, 0, 0, 255}));
  EXPECT_EQ(px(4, 3), (Rgba{0, 0, 128, 191}));  // alpha byte: 128 over 255
  EXPECT_EQ(px(4, 4), (Rgba{7, 8, 9, 255}));
  EXPECT_EQ(px(5, 3), (Rgba{0, 0, 0, 255}));  // past the source's width

  // Off the top left of the screen, and a source rectangle past the surface.
  paint(0, 0, 0);
  blit_surface(&src, 0, 0, 3, 2, -2, -1);
  EXPECT_EQ(px(0, 0), (Rgba{7, 8, 9, 255}));
  EXPECT_EQ(px(1, 0), (Rgba{0, 0, 0, 255}));
  paint(0, 0, 0);
  blit_surface(&src, 1, 1, 10, 10, 6, 6);
  EXPECT_EQ(px(6, 6), (Rgba{4, 5, 6, 255}));
  EXPECT_EQ(px(7, 6), (Rgba{7, 8, 9, 255}));
  EXPECT_EQ(px(7, 7), (Rgba{0, 0, 0, 255}));

  // An alpha-only source takes the current colour, weighted by its values.
  uint8_t alpha[3] = {255, 0, 128};
  GGLSurface mask{};
  mask.width = 3;
  mask.height = 1;
  mask.stride = 3;
  mask.data = alpha;
  mask.format = GGL_PIXEL_FORMAT_A_8;
  paint(0, 0, 0);
  set_color(200, 100, 255, 7);
  blit_surface(&mask, 0, 0, 3, 1, 0, 0);
  EXPECT_EQ(px(0, 0), (Rgba{200, 100, 255, 255}));
  EXPECT_EQ(px(1, 0), (Rgba{0, 0, 0, 255}));
  EXPECT_EQ(px(2, 0), (Rgba{100, 50, 128, 191}));
}

TEST_F(DrawTest, ButtonSquaresGoToTheOtherPageWithoutPanning) {
  start(720, 1280, 32);
  const int W = 720, H = 1280, s = H / 8;
  paint(255, 255, 255);
  ui_draw_buttons("a", "b", "c");
  const uint32_t pans = fb_->pan_count();
  refresh_button_squares(1);
  EXPECT_EQ(graphics_shown_page(), 1);
  EXPECT_EQ(fb_->pan_count(), pans);
  EXPECT_EQ(fb_->shown_page(), 0);

  set_active_page(1);  // look at what was laid into page 1
  auto shown = [&](int x, int y) {
    int r, g, b;
    EXPECT_TRUE(fb_->pixel(x, y, &r, &g, &b));
    return Rgba{r, g, b, 255};
  };
  EXPECT_EQ(shown(0, H - s), (Rgba{0, 255, 0, 255}));
  EXPECT_EQ(shown(W - 1, H - 1), (Rgba{255, 0, 0, 255}));
  EXPECT_EQ(shown(W / 2, H - 1), (Rgba{0, 0, 255, 255}));
  EXPECT_EQ(shown(W / 2 - H / 16 + s, H - 1), (Rgba{0, 0, 0, 255}));  // past the middle square
  EXPECT_EQ(shown(s, H - 1), (Rgba{0, 0, 0, 255}));        // between the squares: untouched
  EXPECT_EQ(shown(0, H - s - 1), (Rgba{0, 0, 0, 255}));    // above them

  // Without the middle square, the next call fills page 0.
  refresh_button_squares(0);
  EXPECT_EQ(graphics_shown_page(), 0);
  set_active_page(0);
  EXPECT_EQ(shown(0, H - 1), (Rgba{0, 255, 0, 255}));
  EXPECT_EQ(shown(W / 2, H - 1), (Rgba{0, 0, 0, 255}));
}

TEST_F(DrawTest, WithoutFramebufferInitFailsAndDrawingIsHarmless) {
  install({});
  testing::internal::CaptureStderr();
  EXPECT_EQ(graphics_init(), -1);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("cannot open fb0"), std::string::npos);
  EXPECT_EQ(screen_width(), 0);
  EXPECT_EQ(screen_height(), 0);
  EXPECT_EQ(graphics_back_buffer(), nullptr);
  set_color(1, 2, 3, 4);
  fill_rect(0, 0, 100, 100);
  clear_screen();
  fill_screen(1, 2, 3);
  draw_title("x");
  ui_draw_buttons("a", "b", "c");
  GGLSurface src{};
  blit_surface(&src, 0, 0, 1, 1, 0, 0);
  flip_screen();
  refresh_button_squares(1);
  set_active_page(1);
  EXPECT_EQ(graphics_shown_page(), 0);
}

TEST_F(DrawTest, DeviceThatIsNotAFramebuffer) {
  // A plain file where the device should be: the screen-info ioctls fail.
  std::filesystem::create_directories(dir_ + "/dev/graphics");
  FILE* f = fopen((dir_ + "/dev/graphics/fb0").c_str(), "w");
  ASSERT_NE(f, nullptr);
  fclose(f);
  install({});
  testing::internal::CaptureStderr();
  EXPECT_EQ(graphics_init(), -1);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("can open fb0"), std::string::npos) << err;
  EXPECT_NE(err.find("failed to get fb0 info"), std::string::npos) << err;
  EXPECT_EQ(screen_width(), 0);
}

// A framebuffer device whose memory or line layout is not the usual one:
// config "W H BPP SMEM LINE [R G B]" (R G B: the offsets of the channels it
// declares; none declared without them); its memory is the memfd the
// DeviceSpec names.
class OddFb : public sim::DeviceHandler {
 public:
  explicit OddFb(const sim::DeviceSpec& s) {
    channels_ = sscanf(s.config.c_str(), "%u %u %u %u %u %u %u %u", &w_, &h_, &bpp_, &smem_, &line_,
                       &off_[0], &off_[1], &off_[2]) == 8;
  }
  int ioctl(int, unsigned long req, void* arg) override {
    if (req == FBIOGET_FSCREENINFO) {
      fb_fix_screeninfo fi{};
      fi.smem_len = smem_;
      fi.line_length = line_;
      memcpy(arg, &fi, sizeof fi);
      return 0;
    }
    if (req == FBIOGET_VSCREENINFO) {
      fb_var_screeninfo vi{};
      vi.xres = w_;
      vi.yres = h_;
      vi.bits_per_pixel = bpp_;
      if (channels_) {
        const bool bits16 = bpp_ == 16;
        vi.red = {off_[0], bits16 ? 5u : 8u, 0};
        vi.green = {off_[1], bits16 ? 6u : 8u, 0};
        vi.blue = {off_[2], bits16 ? 5u : 8u, 0};
      }
      memcpy(arg, &vi, sizeof vi);
      return 0;
    }
    if (req == FBIOPAN_DISPLAY) {
      fb_var_screeninfo vi;
      memcpy(&vi, arg, sizeof vi);
      yoffsets.push_back(vi.yoffset);
      return 0;
    }
    errno = ENOTTY;
    return -1;
  }
  static inline std::vector<uint32_t> yoffsets;

 private:
  unsigned w_ = 0, h_ = 0, bpp_ = 0, smem_ = 0, line_ = 0;
  unsigned off_[3] = {0, 0, 0};
  bool channels_ = false;
};
const bool g_odd_registered = [] {
  sim::register_device_kind("oddfb", [](const sim::DeviceSpec& s) {
    return std::unique_ptr<sim::DeviceHandler>(new OddFb(s));
  });
  return true;
}();

class OddFbTest : public DrawTest {
 protected:
  // Maps a memfd of `smem` bytes for the device.
  uint8_t* start_odd(unsigned w, unsigned h, unsigned bpp, unsigned smem, unsigned line,
                     const std::string& channels = "") {
    fd_ = memfd_create("oddfb", MFD_CLOEXEC);
    EXPECT_EQ(ftruncate(fd_, smem), 0);
    size_ = smem;
    mem_ = static_cast<uint8_t*>(mmap(nullptr, smem, PROT_READ | PROT_WRITE, MAP_SHARED, fd_, 0));
    OddFb::yoffsets.clear();
    sim::DeviceSpec spec{"/dev/graphics/fb0", fd_, "oddfb",
                         std::to_string(w) + " " + std::to_string(h) + " " + std::to_string(bpp) +
                             " " + std::to_string(smem) + " " + std::to_string(line) +
                             (channels.empty() ? "" : " " + channels)};
    install({spec});
    return mem_;
  }
  void TearDown() override {
    DrawTest::TearDown();
    if (mem_ != nullptr) munmap(mem_, size_);
    if (fd_ >= 0) close(fd_);
  }
  int fd_ = -1;
  uint8_t* mem_ = nullptr;
  size_t size_ = 0;
};

TEST_F(OddFbTest, MemoryForOnePageOnlyUsesThatPage) {
  uint8_t* mem = start_odd(16, 8, 32, 16 * 8 * 4, 16 * 4);
  ASSERT_EQ(graphics_init(), 0);
  paint(10, 20, 30);
  flip_screen();
  EXPECT_EQ(mem[0], 10);
  EXPECT_EQ(mem[16 * 8 * 4 - 2], 30);
  paint(40, 50, 60);
  flip_screen();
  refresh_button_squares(1);
  EXPECT_EQ(mem[0], 40);
  EXPECT_EQ(OddFb::yoffsets, (std::vector<uint32_t>{0, 0, 0}));
}

TEST_F(OddFbTest, MemorySmallerThanOnePageFailsTheMapping) {
  start_odd(16, 8, 32, 16 * 8 * 4 - 1, 16 * 4);
  testing::internal::CaptureStderr();
  EXPECT_EQ(graphics_init(), -1);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("failed to mmap framebuffer"),
            std::string::npos);
  EXPECT_EQ(screen_width(), 0);
}

TEST_F(OddFbTest, PaddedLinesAreHonoured) {
  // 10 pixels a row, lines of 12 pixels in the device memory.
  uint8_t* mem = start_odd(10, 4, 32, 2 * 4 * 48, 48);
  ASSERT_EQ(graphics_init(), 0);
  EXPECT_EQ(back().stride, 10);
  paint(0, 0, 0);
  set_color(255, 255, 255, 255);
  fill_rect(9, 1, 10, 2);
  flip_screen();  // page 1 at 4 lines of 48 bytes
  const uint8_t* page1 = mem + 4 * 48;
  EXPECT_EQ(page1[1 * 48 + 9 * 4], 255);
  EXPECT_EQ(page1[1 * 48 + 8 * 4], 0);
  EXPECT_EQ(page1[2 * 48], 0);
  EXPECT_EQ(OddFb::yoffsets.back(), 4u);
}

TEST_F(OddFbTest, DeclaredChannelOrderIsWhatThePageHolds) {
  // Red, green and blue at x 0, 1 and 15 of a 16x16 screen (inside the
  // button squares of side 2); the pages are read back with the channel
  // offsets the device declares.
  struct Case {
    unsigned bpp;
    const char* channels;  // declared offsets of red, green, blue ("" none)
  };
  const Case cases[] = {
      {32, ""},        {32, "0 8 16"}, {32, "16 8 0"}, {32, "8 16 24"},
      {16, ""},        {16, "11 5 0"}, {16, "0 5 11"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.bpp) + " bpp, channels \"" + c.channels + "\"");
    const unsigned bytes = c.bpp / 8, line = 16 * bytes;
    uint8_t* mem = start_odd(16, 16, c.bpp, 2 * 16 * line, line, c.channels);
    ASSERT_EQ(graphics_init(), 0);
    unsigned off[3] = {0, 8, 16};
    if (c.bpp == 16) off[0] = 11, off[1] = 5, off[2] = 0;
    if (c.channels[0] != '\0') sscanf(c.channels, "%u %u %u", &off[0], &off[1], &off[2]);
    paint(0, 0, 0);
    const int colours[3][3] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}};
    const int xs[3] = {0, 1, 15};
    for (int i = 0; i < 3; ++i) {
      set_color(colours[i][0], colours[i][1], colours[i][2], 255);
      fill_rect(xs[i], 0, xs[i] + 1, 16);
    }
    for (int flip = 0; flip < 2; ++flip) {
      if (flip == 0)
        flip_screen();  // page 1, the whole frame
      else
        refresh_button_squares(0);  // page 0, the squares only
      const uint8_t* page = mem + (flip == 0 ? 16 * line : 0) + 15 * line;  // the bottom row
      for (int i = 0; i < 3; ++i) {
        uint32_t v = 0;
        memcpy(&v, page + xs[i] * bytes, bytes);
        for (int ch = 0; ch < 3; ++ch) {
          const uint32_t mask = c.bpp == 32 ? 0xFF : ch == 1 ? 0x3F : 0x1F;
          EXPECT_EQ((v >> off[ch]) & mask, colours[i][ch] ? mask : 0u)
              << "pixel " << xs[i] << ", channel " << ch << ", copy " << flip;
        }
      }
    }
    graphics_close();
    TearDown();
    mem_ = nullptr;
    fd_ = -1;
  }
}

}  // namespace
