// The camera tests' check of the button squares in the framebuffer pages:
// intact as laid, damaged once another drawer has written over one of them.
#include <sys/mman.h>

#include <cstring>

#include "../graphics/graphics_fixture.h"

namespace {

class ButtonSquares : public GraphicsTest {};

TEST_F(ButtonSquares, IntactUntilSomethingDrawsOverThemInEitherPage) {
  for (int bpp : {32, 16}) {
    SCOPED_TRACE(bpp);
    start(720, 1280, bpp);
    const int W = 720, H = 1280, s = H / 8, bytes = bpp / 8;
    paint(0, 0, 0);
    ui_draw_buttons("成功", "返回", "失败");
    EXPECT_FALSE(button_squares_intact(0)) << "nothing laid into the pages yet";
    refresh_button_squares(0);
    EXPECT_FALSE(button_squares_intact(0)) << "one page only";
    refresh_button_squares(0);
    EXPECT_TRUE(button_squares_intact(0));
    EXPECT_FALSE(button_squares_intact(1)) << "the middle square was not laid";
    refresh_button_squares(1);
    refresh_button_squares(1);
    EXPECT_TRUE(button_squares_intact(1));

    // Another drawer (the preview library) writes one pixel row over the
    // fail square of page 1: the rows looked at include it.
    const size_t page = static_cast<size_t>(W) * H * bytes;
    void* m = mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_SHARED, fb_->fd(), 0);
    ASSERT_NE(m, MAP_FAILED);
    uint8_t* row = static_cast<uint8_t*>(m) + page + static_cast<size_t>(H - 1) * W * bytes;
    memset(row + static_cast<size_t>(W - s) * bytes, 0x40, static_cast<size_t>(s) * bytes);
    EXPECT_FALSE(button_squares_intact(0));
    refresh_button_squares(0);
    refresh_button_squares(0);
    EXPECT_TRUE(button_squares_intact(0));
    // Between the squares the pages are the library's own.
    memset(row + static_cast<size_t>(s) * bytes, 0x40, static_cast<size_t>(W - 2 * s) * bytes);
    EXPECT_TRUE(button_squares_intact(0));
    munmap(m, 2 * page);
    graphics_close();
    app_.reset();
    fb_.reset();
  }
}

}  // namespace
