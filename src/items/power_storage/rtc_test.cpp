#include "items/power_storage/rtc_test.h"

#include <unistd.h>

#include <cstdint>

#include "core/test_case.h"
#include "core/test_registry.h"
#include "platform/log.h"
#include "platform/platform.h"
#include "ui/graphics.h"
#include "ui/test_screen.h"

namespace {
constexpr int kSecondChanges = 3;
constexpr int kMinElapsedUs = 2000001;
constexpr int kMaxElapsedUs = 2999998;
}  // namespace

int rtc_elapsed_us(const struct timeval& start, const struct timeval& end) {
  int64_t us = (static_cast<int64_t>(end.tv_sec) - start.tv_sec) * 1000000 + (end.tv_usec - start.tv_usec);
  return static_cast<int32_t>(static_cast<uint32_t>(us));
}

bool rtc_pace_ok(int elapsed_us) { return elapsed_us >= kMinElapsedUs && elapsed_us <= kMaxElapsedUs; }

void rtc_format(time_t t, char* date, size_t date_size, char* clock, size_t clock_size) {
  struct tm local = {};
  localtime_r(&t, &local);
  strftime(date, date_size, "Data:%Y/%m/%d", &local);
  strftime(clock, clock_size, "Time:%I:%M:%S", &local);
}

int test_rtc_start(void) {
  open_test_screen(TEST_RTC);
  flip_screen();

  ft::Platform& p = ft::platform();
  struct timeval start = {}, end = {};
  p.gettimeofday(&start);
  time_t last = p.time();
  LOGD("start gettimeofday time last is %ld\n", static_cast<long>(last));

  char date[64] = {}, clock[64] = {};
  int time_row = 4;
  int changes = 0;
  while (changes < kSecondChanges) {
    time_t now = p.time();
    rtc_format(now, date, sizeof date, clock, sizeof clock);
    ui_clear_rows(2, 3);
    set_color_index(COLOR_GREEN);
    int row = ui_show_text(2, 0, date);
    time_row = row + 1;  // one row stays empty
    ui_show_text(time_row, 0, clock);
    flip_screen();
    if (now != last) changes++;
    last = now;
  }
  p.gettimeofday(&end);
  int elapsed = rtc_elapsed_us(start, end);
  LOGD("time_use time is %d\n", elapsed);

  int verdict = show_verdict_line(time_row + 2, rtc_pace_ok(elapsed));
  flip_screen();
  sleep(1);
  return finish_test(TEST_RTC, verdict);
}
