// The virtual phone's clock: by default the host's; a script can set it to a
// date and time and change the pace of its real-time clock.
//
// The phone has two readings of time: the real-time clock's whole seconds
// (what time() gives) and the system timer with microseconds (gettimeofday).
// Both start from the time set; the timer runs at real time, the RTC at the
// rate set (1.0 real time, 0.5 half speed), so that a slow or fast RTC shows
// against the timer. A clock set "held" stands still until the program first
// reads it, so that a test starts at a known instant.
#pragma once

#include <sys/time.h>

#include <cstdint>
#include <ctime>
#include <string>

namespace sim {

// Phone path of the clock's state in the tree (absent: the host's clock).
inline constexpr const char* kClockFile = "/.sim/clock";

struct ClockState {
  bool held = false;         // stands at the bases until the first reading
  int64_t timer_base_us = 0; // the timer's reading at host_ref_ns (µs since the epoch)
  int64_t rtc_base_us = 0;   // the RTC's reading at host_ref_ns
  int64_t host_ref_ns = 0;   // the host's CLOCK_MONOTONIC at the bases
  double rate = 1.0;         // the RTC's pace
};

// The host's CLOCK_MONOTONIC in ns (shared by every process of the machine).
int64_t host_monotonic_ns();
// false when the tree has no (readable) clock state: the host's clock holds.
bool read_clock(const std::string& root, ClockState* state);
bool write_clock(const std::string& root, const ClockState& state);
// The two readings at host time now_ns (a held clock reads its bases).
void clock_readings(const ClockState& state, int64_t now_ns, int64_t* timer_us, int64_t* rtc_us);

// ---- the program's side ----
// The phone's gettimeofday and time(); a held clock starts running here.
// Calls from several threads must be serialised by the caller.
void phone_gettimeofday(const std::string& root, struct timeval* tv);
time_t phone_time(const std::string& root);

}  // namespace sim
