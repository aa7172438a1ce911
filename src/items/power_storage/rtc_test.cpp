/*
 * Redraws the wall clock until its whole second has changed three times, then judges how long that
 * took by the same wall clock. A separate monotonic clock only limits the wait, so a stopped wall
 * clock still ends the test. The pace is judged only when the loop ends by its count; giving up
 * leaves the result at fail.
 */
#include "items/power_storage/rtc_test.h"

#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <ctime>

#include "core/test_case.h"
#include "core/test_frame.h"
#include "core/test_registry.h"
#include "platform/log.h"
#include "platform/platform.h"
#include "ui/graphics.h"
#include "ui/test_screen.h"

namespace {
constexpr int kSecondChanges = 3;
// The first change comes within a second of the start and the other two take a second each:
// started at 10.4 s, the changes fall at 11, 12 and 13, giving 2600000.
constexpr int kMinElapsedUs = 2000001;
constexpr int kMaxElapsedUs = 2999998;
// A clock that has not made its three second changes in this time stands
// still (or nearly): the test fails instead of waiting for ever.
constexpr long long kGiveUpUs = 10 * 1000000LL;

// Microseconds of the monotonic clock, which no setting of the wall clock moves.
long long monotonic_us() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<long long>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}
}  // namespace

int rtc_elapsed_us(const struct timeval& start, const struct timeval& end) {
  // Widened before multiplying, so the product does not overflow. The microsecond part may be
  // negative: 10.9 s to 13.1 s gives 3000000 - 800000 = 2200000.
  int64_t us = (static_cast<int64_t>(end.tv_sec) - start.tv_sec) * 1000000 + (end.tv_usec - start.tv_usec);
  // Keeps the low 32 bits, so differences beyond about 2147 s wrap.
  return static_cast<int32_t>(static_cast<uint32_t>(us));
}

bool rtc_pace_ok(int elapsed_us) { return elapsed_us >= kMinElapsedUs && elapsed_us <= kMaxElapsedUs; }

void rtc_format(time_t t, char* date, size_t date_size, char* clock, size_t clock_size) {
  struct tm local = {};
  localtime_r(&t, &local);
  strftime(date, date_size, "Data:%Y/%m/%d", &local);
  strftime(clock, clock_size, "Time:%I:%M:%S", &local);
}

int test_rtc_start(const TestContext& ctx) {
  TestFrame frame(ctx, TEST_RTC);
  frame.open();
  flip_screen();

  ft::Platform& p = ft::platform();
  struct timeval start = {}, end = {};
  p.gettimeofday(&start);
  // Read right after start, as the baseline for the first counted change.
  time_t last = p.time();
  LOGD("start gettimeofday time last is %ld\n", static_cast<long>(last));

  char date[64] = {}, clock[64] = {};
  int time_row = 4;
  int changes = 0;
  const long long begun = monotonic_us();
  bool stands = false;
  while (changes < kSecondChanges) {
    if (monotonic_us() - begun >= kGiveUpUs) {
      stands = true;
      break;
    }
    time_t now = p.time();
    rtc_format(now, date, sizeof date, clock, sizeof clock);
    ui_clear_rows(2, 3);
    set_color_index(COLOR_GREEN);
    int row = ui_show_text(2, 0, date);
    time_row = row + 1;  // one row stays empty
    ui_show_text(time_row, 0, clock);
    flip_screen();
    // Any difference counts as one change, including a jump of several seconds or backwards.
    if (now != last) changes++;
    last = now;
  }
  bool passed = false;
  if (stands) {
    // No call has failed here, so errno is set to give the log line a fitting reason.
    errno = ETIME;
    LOGE("mmitest the clock made %d of %d second changes in %lld s: it stands still" ERRNO_FMT "\n", changes,
         kSecondChanges, kGiveUpUs / 1000000, ERRNO_ARGS);
  } else {
    p.gettimeofday(&end);
    int elapsed = rtc_elapsed_us(start, end);
    LOGD("time_use time is %d\n", elapsed);
    passed = rtc_pace_ok(elapsed);
  }

  int verdict = show_verdict_line(time_row + 2, passed);
  flip_screen();
  sleep(1);
  return frame.finish(verdict);
}
