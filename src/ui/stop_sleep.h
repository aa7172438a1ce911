// A worker's pause that ends early when its stop is requested, so that a
// screen's verdict never waits for the rest of a worker's one-second pause.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stop_token>

// Sleeps for d unless stop is requested first; true when the whole pause
// went by, false when it ended on the stop (or stop was already requested).
template <class Rep, class Period>
bool sleep_for(const std::stop_token& stop, std::chrono::duration<Rep, Period> d) {
  std::mutex m;
  std::condition_variable_any cv;
  std::unique_lock lock(m);
  cv.wait_for(lock, stop, d, [] { return false; });
  return !stop.stop_requested();
}

// Blocks until stop is requested.
inline void wait_for_stop(const std::stop_token& stop) {
  std::mutex m;
  std::condition_variable_any cv;
  std::unique_lock lock(m);
  cv.wait(lock, stop, [] { return false; });
}
