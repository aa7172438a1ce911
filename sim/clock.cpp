// The phone's clock and its script commands.
#include "sim/clock.h"

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "sim/module.h"
#include "sim/phone.h"
#include "sim/script.h"
#include "sim/state_controls.h"

namespace fs = std::filesystem;

namespace sim {

int64_t host_monotonic_ns() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// Leaves *state untouched on failure, so callers can keep their own defaults. All five fields must
// parse; a missing or cut-off file counts as no clock state.
bool read_clock(const std::string& root, ClockState* state) {
  FILE* f = fopen((root + kClockFile).c_str(), "re");
  if (f == nullptr) return false;
  int held = 0;
  long long timer = 0, rtc = 0, ref = 0;
  double rate = 1.0;
  int n = fscanf(f, "%d %lld %lld %lld %lf", &held, &timer, &rtc, &ref, &rate);
  fclose(f);
  if (n != 5 || !std::isfinite(rate) || rate < 0) return false;
  state->held = held != 0;
  state->timer_base_us = timer;
  state->rtc_base_us = rtc;
  state->host_ref_ns = ref;
  state->rate = rate;
  return true;
}

bool write_clock(const std::string& root, const ClockState& s) {
  const std::string path = root + kClockFile;
  std::error_code ec;
  fs::create_directories(fs::path(path).parent_path(), ec);
  // The process id keeps two processes that write at once out of each other's temporary file; the
  // rename then replaces the clock file whole.
  const std::string tmp = path + ".tmp." + std::to_string(getpid());
  FILE* f = fopen(tmp.c_str(), "we");
  if (f == nullptr) return false;
  fprintf(f, "%d %lld %lld %lld %.9g\n", s.held ? 1 : 0, static_cast<long long>(s.timer_base_us),
          static_cast<long long>(s.rtc_base_us), static_cast<long long>(s.host_ref_ns), s.rate);
  bool ok = fclose(f) == 0;
  // In one step: the program may be reading it.
  return ok && rename(tmp.c_str(), path.c_str()) == 0;
}

void clock_readings(const ClockState& s, int64_t now_ns, int64_t* timer_us, int64_t* rtc_us) {
  // Both readings grow from the same elapsed host time, and only the RTC's share is scaled. With
  // rate 0.5 and 3 s since host_ref_ns, the timer gains 3000000 µs and the RTC 1500000. A held
  // clock has run 0 ns, whatever host_ref_ns says.
  const int64_t ran_ns = s.held ? 0 : now_ns - s.host_ref_ns;
  *timer_us = s.timer_base_us + ran_ns / 1000;
  *rtc_us = s.rtc_base_us + static_cast<int64_t>(std::floor(static_cast<double>(ran_ns) * s.rate / 1000.0));
}

namespace {

// Readings of the phone's clock; a held clock starts running now.
bool phone_readings(const std::string& root, int64_t* timer_us, int64_t* rtc_us) {
  ClockState s;
  if (!read_clock(root, &s)) return false;
  const int64_t now = host_monotonic_ns();
  // Moving host_ref_ns to now makes the elapsed time 0, so this first reading gives exactly the
  // bases. The released state is written back, or each later reading would find the clock held
  // again and return the same instant.
  if (s.held) {
    s.held = false;
    s.host_ref_ns = now;
    write_clock(root, s);
  }
  clock_readings(s, now, timer_us, rtc_us);
  return true;
}

// Division rounding down, where C++ rounds toward zero. For times before 1970 this keeps the
// microseconds in 0 to 999999: a timer of -1 µs becomes -1 s and 999999 µs, not 0 s and -1 µs.
int64_t floor_div(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

}  // namespace

// Takes the timer reading, which the rate never touches. Without clock state the host's own time
// is given.
void phone_gettimeofday(const std::string& root, struct timeval* tv) {
  int64_t timer, rtc;
  if (!phone_readings(root, &timer, &rtc)) {
    ::gettimeofday(tv, nullptr);
    return;
  }
  tv->tv_sec = static_cast<time_t>(floor_div(timer, 1000000));
  tv->tv_usec = static_cast<suseconds_t>(timer - floor_div(timer, 1000000) * 1000000);
}

// Takes the RTC reading, so it drifts away from phone_gettimeofday whenever the rate is not 1. The
// fraction is cut, not rounded.
time_t phone_time(const std::string& root) {
  int64_t timer, rtc;
  if (!phone_readings(root, &timer, &rtc)) return ::time(nullptr);
  return static_cast<time_t>(floor_div(rtc, 1000000));
}

namespace {

// "YYYY-MM-DD HH:MM:SS[.FRACTION]" in the phone's local time, as µs since
// the epoch.
bool parse_datetime(const std::string& text, int64_t* us) {
  struct tm tm = {};
  int consumed = 0;
  // %n stores how many characters were read but is not counted in the result, hence 6 for seven
  // conversions. The year and month stay as typed until they are shifted to what struct tm expects
  // further down.
  if (sscanf(text.c_str(), "%d-%d-%d %d:%d:%d%n", &tm.tm_year, &tm.tm_mon, &tm.tm_mday, &tm.tm_hour, &tm.tm_min,
             &tm.tm_sec, &consumed) != 6)
    return false;
  // %d also accepts a minus sign, so the time fields need a lower bound as well. A second of 60 is
  // let through as a leap second.
  if (tm.tm_mon < 1 || tm.tm_mon > 12 || tm.tm_mday < 1 || tm.tm_mday > 31 || tm.tm_hour > 23 || tm.tm_min > 59 ||
      tm.tm_sec > 60 || tm.tm_hour < 0 || tm.tm_min < 0 || tm.tm_sec < 0)
    return false;
  // The fraction is brought to exactly six digits, which makes it microseconds: ".5" becomes
  // 500000, and ".1234567" becomes 123456, with the digits past the sixth dropped. A point with no
  // digit after it is refused.
  int64_t fraction = 0;
  const char* p = text.c_str() + consumed;
  if (*p == '.') {
    p++;
    int digits = 0;
    while (*p >= '0' && *p <= '9') {
      if (digits < 6) fraction = fraction * 10 + (*p - '0');
      digits++;
      p++;
    }
    if (digits == 0) return false;
    for (; digits < 6; digits++) fraction *= 10;
  }
  if (*p != '\0') return false;
  tm.tm_year -= 1900;
  tm.tm_mon -= 1;
  // Lets mktime work out whether daylight saving applies on that date.
  tm.tm_isdst = -1;
  time_t t = mktime(&tm);
  if (t == static_cast<time_t>(-1)) return false;
  *us = static_cast<int64_t>(t) * 1000000 + fraction;
  return true;
}

// The commands only rewrite or remove the clock file. The program's side reads that file at every
// reading, so a change takes effect at its next call without any signal.
class ClockModule : public Module {
 public:
  void add_commands(std::vector<Command>& c) override {
    c.push_back({"clock-set", "clock-set \"YYYY-MM-DD HH:MM:SS[.FFFFFF]\" [hold]",
                 [](Script& s, const auto& a, std::string* e) {
                   int64_t us;
                   if (a.size() < 2 || a.size() > 3 || (a.size() == 3 && a[2] != "hold") ||
                       !parse_datetime(a[1], &us)) {
                     *e = "usage: clock-set \"YYYY-MM-DD HH:MM:SS[.FFFFFF]\" [hold]";
                     return false;
                   }
                   // A rate set earlier outlives clock-set; everything else starts afresh. The
                   // timer and RTC get the same base, so any drift between them is gone.
                   ClockState st;
                   double rate = 1.0;
                   if (read_clock(s.phone().root(), &st)) rate = st.rate;
                   st = ClockState{};
                   st.held = a.size() == 3;
                   st.timer_base_us = st.rtc_base_us = us;
                   st.host_ref_ns = host_monotonic_ns();
                   st.rate = rate;
                   if (!write_clock(s.phone().root(), st)) {
                     *e = "cannot write the clock";
                     return false;
                   }
                   return true;
                 }});
    c.push_back({"clock-rate", "clock-rate RATE", [](Script& s, const auto& a, std::string* e) {
                   char* end = nullptr;
                   double rate = a.size() == 2 ? strtod(a[1].c_str(), &end) : -1;
                   // The argument count is tested first because end is still null when strtod was
                   // not called.
                   if (a.size() != 2 || end == a[1].c_str() || *end != '\0' || !std::isfinite(rate) || rate < 0) {
                     *e = "usage: clock-rate RATE (0 or more; 1.0 is real time)";
                     return false;
                   }
                   ClockState st;
                   const int64_t now = host_monotonic_ns();
                   // The bases are both input and output here, which works because clock_readings
                   // takes the elapsed time first and reads each base before overwriting it. Ten
                   // seconds after a set at rate 0.5, the timer base moves on 10 s and the RTC
                   // base 5 s, so the new rate applies only from now on.
                   if (read_clock(s.phone().root(), &st)) {
                     // Both readings go on from where they are now.
                     clock_readings(st, now, &st.timer_base_us, &st.rtc_base_us);
                   } else {
                     struct timeval tv;
                     ::gettimeofday(&tv, nullptr);
                     st.timer_base_us = st.rtc_base_us = static_cast<int64_t>(tv.tv_sec) * 1000000 + tv.tv_usec;
                   }
                   // The bases now belong to this instant, so the reference must move with them or
                   // the elapsed time would count twice. A held clock gets its reference at its
                   // first reading.
                   if (!st.held) st.host_ref_ns = now;
                   st.rate = rate;
                   if (!write_clock(s.phone().root(), st)) {
                     *e = "cannot write the clock";
                     return false;
                   }
                   return true;
                 }});
    c.push_back({"clock-host", "clock-host", [](Script& s, const auto& a, std::string* e) {
                   if (a.size() != 1) {
                     *e = "usage: clock-host";
                     return false;
                   }
                   // With the file gone read_clock fails, and both readings fall back to the
                   // host's time.
                   return s.phone().remove(kClockFile);
                 }});
  }
};

// Registration is a side effect of initialising this constant, so nothing has to call into this
// file.
const bool registered = register_module(std::make_unique<ClockModule>());

std::vector<StateControl> state_rows() {
  return {
      {"clock-rate",
       "Clock",
       "Rate",
       {{"real time", "clock-rate 1"}, {"half speed", "clock-rate 0.5"}, {"10 times", "clock-rate 10"}},
       nullptr},
      {"clock-jump",
       "Clock",
       "Jump",
       {{"the host's time", "clock-host"},
        {"to 2030-01-01 00:00", "clock-set \"2030-01-01 00:00:00\""},
        {"to 2000-01-01 00:00", "clock-set \"2000-01-01 00:00:00\""}},
       nullptr},
  };
}
const bool rows = add_state_controls(70, state_rows());

}  // namespace
}  // namespace sim
