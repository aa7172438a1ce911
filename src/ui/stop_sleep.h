// A worker's pause that a stop request cuts short, so that the screen's
// handler never waits out the rest of a pause to join its worker.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stop_token>

// Sleeps for d, or until stop is requested. True when the whole time passed,
// false when the stop came first (or had come before).
template <class Rep, class Period>
bool sleep_for(const std::stop_token& stop, std::chrono::duration<Rep, Period> d) {
  std::mutex m;
  std::condition_variable_any cv;
  std::unique_lock lock(m);
  cv.wait_for(lock, stop, d, [] { return false; });
  return !stop.stop_requested();
}
