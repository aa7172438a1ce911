// The workers' pauses: a stop ends them at once, so that a screen's verdict
// never waits for the rest of a worker's pause.
#include "ui/stop_sleep.h"

#include <gtest/gtest.h>

#include <chrono>
#include <stop_token>
#include <thread>

namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

TEST(StopSleep, APauseRunsItsLengthUnlessStopped) {
  std::stop_source source;
  const auto t0 = steady_clock::now();
  EXPECT_TRUE(sleep_for(source.get_token(), milliseconds(20)));
  EXPECT_GE(steady_clock::now() - t0, milliseconds(20));

  source.request_stop();
  EXPECT_FALSE(sleep_for(source.get_token(), std::chrono::hours(1)));  // stopped before: no pause
}

TEST(StopSleep, AStopDuringThePauseEndsIt) {
  std::stop_source source;
  bool slept_through = true;
  const auto t0 = steady_clock::now();
  std::thread worker([&] { slept_through = sleep_for(source.get_token(), std::chrono::seconds(60)); });
  std::this_thread::sleep_for(milliseconds(20));
  source.request_stop();
  worker.join();
  EXPECT_FALSE(slept_through);
  EXPECT_LT(steady_clock::now() - t0, std::chrono::seconds(30));

  std::stop_source other;
  std::thread waiter([&] { wait_for_stop(other.get_token()); });
  other.request_stop();
  waiter.join();  // returns only once the stop came
}

}  // namespace
