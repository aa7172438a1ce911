// The virtual framebuffer: the fbdev ioctls as the program sees them, and the
// phone's view of the page shown.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fb.h>
#include <png.h>
#include <sys/mman.h>

#include <cstdio>
#include <vector>

#include "graphics_fixture.h"
#include "platform/platform.h"

namespace {

// Drives a simulated framebuffer from both ends: the tests issue ioctls, map memory or draw as the
// program does, then ask fb_ directly what the phone would show. Geometry, panning and screenshots
// are each covered, the first and last at 32 and 16 bits per pixel. The ioctl tests must call
// open_fb first, since it both creates fb_ and installs it as the device that dev_open finds.
class VirtualFbTest : public GraphicsTest {
 protected:
  // Assigning fb_ destroys the framebuffer of an earlier call, so callers unmap and close before
  // opening again. A failed open is only recorded here; the caller's first asserted ioctl ends the
  // test.
  int open_fb(int w, int h, int bpp) {
    fb_ = std::make_unique<sim::Framebuffer>(w, h, bpp);
    install({fb_->spec()});
    int fd = ft::dev_open("/dev/graphics/fb0", O_RDWR);
    EXPECT_GE(fd, 0);
    return fd;
  }
};

TEST_F(VirtualFbTest, ScreenInfo) {
  struct Case {
    int bpp;
    int bytes;
    // Offsets count from the lowest bit: at 32 bits red is the lowest byte, at 16 bits red takes
    // the top five bits and blue the bottom five.
    fb_bitfield red, green, blue;
  } cases[] = {{32, 4, {0, 8, 0}, {8, 8, 0}, {16, 8, 0}}, {16, 2, {11, 5, 0}, {5, 6, 0}, {0, 5, 0}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bpp);
    int fd = open_fb(720, 1280, c.bpp);
    fb_fix_screeninfo fi{};
    ASSERT_EQ(ft::dev_ioctl(fd, FBIOGET_FSCREENINFO, &fi), 0);
    // Two pages lie one after the other: 2 * 720 * 1280 * 4 = 7372800 bytes at 32 bits, half that
    // at 16.
    EXPECT_EQ(fi.smem_len, 2u * 720 * 1280 * c.bytes);
    EXPECT_EQ(fi.line_length, 720u * c.bytes);
    fb_var_screeninfo vi{};
    ASSERT_EQ(ft::dev_ioctl(fd, FBIOGET_VSCREENINFO, &vi), 0);
    EXPECT_EQ(vi.xres, 720u);
    EXPECT_EQ(vi.yres, 1280u);
    EXPECT_EQ(vi.xres_virtual, 720u);
    EXPECT_EQ(vi.yres_virtual, 2560u);
    EXPECT_EQ(vi.bits_per_pixel, static_cast<uint32_t>(c.bpp));
    EXPECT_EQ(vi.red.offset, c.red.offset);
    EXPECT_EQ(vi.red.length, c.red.length);
    EXPECT_EQ(vi.green.offset, c.green.offset);
    EXPECT_EQ(vi.green.length, c.green.length);
    EXPECT_EQ(vi.blue.offset, c.blue.offset);
    EXPECT_EQ(vi.blue.length, c.blue.length);
    // The mapping of smem_len bytes is the phone's memory.
    void* m = ft::dev_mmap(fi.smem_len, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    ASSERT_NE(m, MAP_FAILED);
    // Sets every bit of the first pixel only, so a 5- or 6-bit channel at its maximum must also
    // read back as 255.
    memset(m, 0xFF, c.bytes);
    int r = 0, g = 0, b = 0;
    ASSERT_TRUE(fb_->pixel(0, 0, &r, &g, &b));
    EXPECT_EQ(r + g + b, 3 * 255);
    // Coordinates run from 0 to 719, so x = 720 is the first one outside.
    EXPECT_FALSE(fb_->pixel(720, 0, &r, &g, &b));
    EXPECT_FALSE(fb_->pixel(0, -1, &r, &g, &b));
    ft::dev_munmap(m, fi.smem_len);
    ft::dev_close(fd);
  }
}

TEST_F(VirtualFbTest, PanRecordsTheOffsetAndRefusesBeyondThePages) {
  int fd = open_fb(64, 32, 32);
  fb_var_screeninfo vi{};
  ASSERT_EQ(ft::dev_ioctl(fd, FBIOGET_VSCREENINFO, &vi), 0);
  EXPECT_EQ(fb_->pan_count(), 0u);
  vi.yoffset = 32;
  ASSERT_EQ(ft::dev_ioctl(fd, FBIOPAN_DISPLAY, &vi), 0);
  EXPECT_EQ(fb_->shown_page(), 1);
  EXPECT_EQ(fb_->pan_count(), 1u);
  // Showing 32 rows from row 33 would need 65, but the two pages hold 64.
  vi.yoffset = 33;
  errno = 0;
  EXPECT_EQ(ft::dev_ioctl(fd, FBIOPAN_DISPLAY, &vi), -1);
  EXPECT_EQ(errno, EINVAL);
  EXPECT_EQ(fb_->shown_page(), 1);
  EXPECT_EQ(fb_->pan_count(), 1u);
  vi.yoffset = 0;
  ASSERT_EQ(ft::dev_ioctl(fd, FBIOPAN_DISPLAY, &vi), 0);
  EXPECT_EQ(fb_->shown_page(), 0);
  EXPECT_EQ(fb_->pan_count(), 2u);
  errno = 0;
  // vi still holds values the pan just accepted, so the refusal concerns the request itself.
  EXPECT_EQ(ft::dev_ioctl(fd, FBIOPUT_VSCREENINFO, &vi), -1);
  EXPECT_EQ(errno, ENOTTY);
  ft::dev_close(fd);
}

// Reads a PNG back as 8-bit RGB rows.
bool read_png(const std::string& path, int* w, int* h, std::vector<uint8_t>* rgb) {
  png_image img{};
  img.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&img, path.c_str())) return false;
  // The format must be set before PNG_IMAGE_SIZE, which derives the bytes per pixel from it.
  img.format = PNG_FORMAT_RGB;
  rgb->resize(PNG_IMAGE_SIZE(img));
  bool ok = png_image_finish_read(&img, nullptr, rgb->data(), 0, nullptr) != 0;
  *w = static_cast<int>(img.width);
  *h = static_cast<int>(img.height);
  return ok;
}

TEST_F(VirtualFbTest, ScreenshotOfThePageShown) {
  for (int bpp : {32, 16}) {
    SCOPED_TRACE(bpp);
    graphics_close();
    start(48, 20, bpp);
    paint(0, 0, 0);
    set_color(255, 255, 255, 255);
    fill_rect(0, 0, 1, 1);
    set_color(255, 0, 0, 255);
    fill_rect(47, 19, 48, 20);
    flip_screen();  // page 1
    paint(0, 255, 0);  // not flipped: must not show
    const std::string path = dir_ + "/shot.png";
    std::string error;
    ASSERT_TRUE(fb_->write_png(path, &error)) << error;
    int w = 0, h = 0;
    std::vector<uint8_t> rgb;
    ASSERT_TRUE(read_png(path, &w, &h, &rgb));
    ASSERT_EQ(w, 48);
    ASSERT_EQ(h, 20);
    // Black in the second pixel shows that fill_rect excludes its right edge; green here would
    // mean the undisplayed page was saved.
    EXPECT_EQ((std::vector<uint8_t>(rgb.begin(), rgb.begin() + 6)),
              (std::vector<uint8_t>{255, 255, 255, 0, 0, 0}));
    EXPECT_EQ((std::vector<uint8_t>(rgb.end() - 3, rgb.end())), (std::vector<uint8_t>{255, 0, 0}));
  }
  std::string error;
  EXPECT_FALSE(fb_->write_png(dir_ + "/no/such/folder/shot.png", &error));
  EXPECT_FALSE(error.empty());
}

}  // namespace
