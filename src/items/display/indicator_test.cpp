#include "items/display/indicator_test.h"

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <stop_token>

#include "core/test_case.h"
#include "core/test_frame.h"
#include "core/test_registry.h"
#include "platform/files.h"
#include "platform/log.h"
#include "ui/graphics.h"
#include "ui/menu.h"
#include "ui/stop_sleep.h"
#include "ui/test_screen.h"

namespace {

constexpr const char* kKeyBacklightMax = "/sys/class/leds/keyboard-backlight/max_brightness";
constexpr const char* kLcdBacklightMax = "/sys/class/backlight/zelv_backlight/max_brightness";
constexpr const char* kLcdBacklight = "/sys/class/backlight/zelv_backlight/brightness";
constexpr const char* kKeyBacklight = "/sys/class/leds/keyboard-backlight/brightness";
constexpr const char* kVibrator = "/sys/class/timed_output/vibrator/enable";
constexpr const char* kLedRed = "/sys/class/leds/red/brightness";
constexpr const char* kLedGreen = "/sys/class/leds/green/brightness";
constexpr const char* kLedBlue = "/sys/class/leds/blue/brightness";

constexpr int kVibrationMs = 2500;
constexpr useconds_t kStepUs = 500 * 1000;  // a backlight step
constexpr auto kLedLit = std::chrono::milliseconds(500);
constexpr int kLedOn = 200;
constexpr int kLabelRow = 6;

// The number as decimal text, at most 7 digits and no line end; 0, or -1 (the
// routine's open-failure line logged under fn) when the file does not open.
int write_number(const char* fn, const char* path, int value, bool fail_word) {
  char text[8];
  snprintf(text, sizeof text, "%d", value);
  if (ft::write_attr(path, text) < 0) {
    if (fail_word) {
      LOGE_AS(fn, "open %s fail" ERRNO_FMT "\n", path, ERRNO_ARGS);
    } else {
      LOGE_AS(fn, "open %s failed" ERRNO_FMT "\n", path, ERRNO_ARGS);
    }
    return -1;
  }
  return 0;
}

// One colour of the LED cycle: lit with its label for half a second, then
// off. A stop puts the LED out at once and draws nothing more; false then.
bool led_step(const std::stop_token& stop, int (*set)(int), const char* label, int column, bool clear_first) {
  set(kLedOn);
  if (clear_first) ui_clear_rows(kLabelRow, 1);
  set_color_index(COLOR_RED);
  ui_show_text(kLabelRow, column, label);
  flip_screen();
  const bool lit_out = sleep_for(stop, kLedLit);
  set(0);
  if (!lit_out) return false;
  ui_clear_rows(kLabelRow, 1);
  flip_screen();
  return true;
}

void led_thread(std::stop_token stop) {
  const int column = led_label_column(ui::cols, ui::cwidth, ui::ewidth);
  LOGD("mmitest cwidth = %d,ewidth=%d,pos= %d\n", ui::cwidth, ui::ewidth, column);
  set_color_index(COLOR_GREEN);
  ui_show_text(2, 0, "请观察LED指示灯是否按照红绿蓝3种颜色顺序显示?");
  flip_screen();
  // Whenever the stop comes, every LED is dark once the thread has ended.
  while (led_step(stop, ledSetValue_red, "状态指示灯红色", column, false) &&
         led_step(stop, ledSetValue_green, "状态指示灯绿色", column, true) &&
         led_step(stop, ledSetValue_blue, "状态指示灯蓝色", column, false)) {
  }
}

}  // namespace

int max_key_backlight(void) {
  char buf[9];
  int n = ft::read_attr(kKeyBacklightMax, buf, sizeof buf);
  if (n < 0) {
    LOGE("open %s failed" ERRNO_FMT "\n", kKeyBacklightMax, ERRNO_ARGS);
    return -1;
  }
  if (n == 0) {
    LOGE("read failed, ret=%d" ERRNO_FMT "\n", n, ERRNO_ARGS);
    return 0;
  }
  return atoi(buf);
}

int max_lcd_backlight(void) {
  char buf[9];
  int n = ft::read_attr(kLcdBacklightMax, buf, sizeof buf);
  if (n < 0) {
    LOGE("open %s fail" ERRNO_FMT "\n", kLcdBacklightMax, ERRNO_ARGS);
    return -1;
  }
  if (n == 0) {
    LOGE(" read failed, ret=%d" ERRNO_FMT "\n", n, ERRNO_ARGS);
    return 0;
  }
  return atoi(buf);
}

int en_lcd_backlight(int level) { return write_number(__func__, kLcdBacklight, level, false); }
int en_key_backlight(int level) { return write_number(__func__, kKeyBacklight, level, false); }
int enable_vibrator(int ms) { return write_number(__func__, kVibrator, ms, false); }
int ledSetValue_red(int value) { return write_number(__func__, kLedRed, value, true); }
int ledSetValue_green(int value) { return write_number(__func__, kLedGreen, value, true); }
int ledSetValue_blue(int value) { return write_number(__func__, kLedBlue, value, true); }

int led_label_column(int cols, int cwidth, int ewidth) {
  if (ewidth <= 0) return cols / 2 - 1;
  return cols / 2 - 1 - (7 * cwidth / 2) / ewidth;
}

int test_vb_bl_start(const TestContext& ctx) {
  const int key_max = max_key_backlight();
  const int lcd_max = max_lcd_backlight();
  LOGD("mmitest key_max=%d, lcd_max=%d\n", key_max, lcd_max);

  TestFrame frame(ctx, TEST_VIBRATOR);
  frame.open(kVibBacklightTitle);  // leaves the title's text colour set
  int row = ui_show_text(2, 0, "请观察背光亮度是否变化！");
  const int end_row = ui_show_text(row, 0, "震动开始");
  flip_screen();

  enable_vibrator(kVibrationMs);
  for (int i = 0; i < 5; i++) {  // full, 1/2, 1/4, 1/8, 1/16, in time with the vibration
    en_lcd_backlight(lcd_max >> i);
    en_key_backlight(key_max >> i);
    usleep(kStepUs);
  }
  set_color_index(COLOR_GREEN);
  ui_show_text(end_row, 0, "震动结束");
  flip_screen();
  en_lcd_backlight(lcd_max);
  en_key_backlight(0);

  return frame.finish(frame.wait("成功", nullptr, "失败"), {TEST_BACKLIGHT});
}

int test_led_start(const TestContext& ctx) {
  TestFrame frame(ctx, TEST_LED);
  frame.open();
  LOGD("mmitest start\n");
  // The thread draws from its first moment: it begins once the bar is drawn.
  if (!frame.start(led_thread, TestFrame::Start::kAfterBar))
    LOGE("mmitest create led_thread failed." ERRNO_FMT "\n", ERRNO_ARGS);
  return frame.finish(frame.wait("成功", nullptr, "失败"));  // the LEDs are off once it returns
}
