// RTC test: shows the running date and time and checks that the clock
// advances at the right pace (test id 24). Judges by itself.
#pragma once

struct TestContext;

#include <sys/time.h>

#include <ctime>

int test_rtc_start(const TestContext& ctx);

// Microseconds from start to end, as a signed 32-bit count.
int rtc_elapsed_us(const struct timeval& start, const struct timeval& end);
// Whether three changes of the whole second took a plausible time: more than
// 2 and less than 3 seconds (2 000 001 .. 2 999 998 microseconds).
bool rtc_pace_ok(int elapsed_us);
// The date and time lines of a whole-second time in local time:
// "Data:YYYY/MM/DD" and "Time:HH:MM:SS" with a 12-hour hour.
void rtc_format(time_t t, char* date, size_t date_size, char* clock, size_t clock_size);
