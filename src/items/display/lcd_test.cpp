/*
 * Fills the screen with each table colour in turn, then opens the test page and takes the
 * operator's verdict.
 */
#include "items/display/lcd_test.h"

#include <unistd.h>

#include <cstdint>

#include "core/test_frame.h"
#include "core/test_registry.h"
#include "platform/log.h"
#include "ui/graphics.h"
#include "ui/test_screen.h"

namespace {

struct Rgb {
  int r, g, b;
};
// White, black, red, green, blue: each shown for half a second.
constexpr Rgb kColours[] = {{255, 255, 255}, {0, 0, 0}, {255, 0, 0}, {0, 255, 0}, {0, 0, 255}};
constexpr useconds_t kColourTimeUs = 500 * 1000;

}  // namespace

int test_lcd_start(const TestContext& ctx) {
  TestFrame frame(ctx, TEST_LCD);
  clear_screen();
  for (const Rgb& c : kColours) {
    set_color(c.r, c.g, c.b, 255);
    // The whole screen, title band included.
    fill_rect(0, 0, screen_width(), screen_height());
    flip_screen();
    usleep(kColourTimeUs);
  }

  // The title and the question come after the last colour, as each fill covers the whole screen
  // and would paint over them. The five colours take about 2.5 seconds.
  frame.open();
  set_color(255, 255, 255, 255);
  int row = ui_show_text(2, 0, "测试结束!!!");
  set_color_index(COLOR_GREEN);
  ui_show_text(row, 0, "是否看到了白黑红绿蓝5种颜色？");
  flip_screen();

  return frame.finish(frame.wait("成功", nullptr, "失败"));
}
