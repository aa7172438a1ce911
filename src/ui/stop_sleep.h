// A worker's pause that its stop ends at once.
//
// A test screen's worker often shows a countdown or holds a line for a second
// before it goes on; once the screen's wait has returned, the handler joins
// it, and a plain sleep would hold the next screen back by what is left of
// the second.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stop_token>

// Sleeps for `time`, or until stop is requested if that comes first. True
// when the whole time was slept, false when the worker is to stop (also when
// it already was on entry: then nothing is slept).
template <class Rep, class Period>
bool sleep_for(const std::stop_token& stop, std::chrono::duration<Rep, Period> time) {
  if (stop.stop_requested()) return false;
  std::mutex m;
  std::condition_variable_any woken;
  std::unique_lock lock(m);
  // No one notifies but the stop: the predicate turns true only with it.
  woken.wait_for(lock, stop, time, [] { return false; });
  return !stop.stop_requested();
}

// Blocks until stop is requested.
inline void wait_for_stop(const std::stop_token& stop) {
  std::mutex m;
  std::condition_variable_any cv;
  std::unique_lock lock(m);
  cv.wait(lock, stop, [] { return false; });
}
