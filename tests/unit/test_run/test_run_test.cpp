// A test's worker and the wait for its verdict: a worker's verdict reaches the
// wait of its own screen whenever it comes, and never a later screen.
#include "ui/test_run.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cerrno>
#include <ctime>
#include <string>
#include <thread>

#include "core/test_case.h"
#include "sim/phone.h"
#include "ui/graphics.h"
#include "ui/menu.h"
#include "ui/test_screen.h"

namespace {

constexpr const char* kWaitBegun = "ui_handle_button: mmitest waite key";

class TestRunTest : public ::testing::Test {
 protected:
  TestRunTest() : phone_(sim::Options{}) {
    phone_.attach_in_process();
    graphics_init();
    get_font_size(&ui::cwidth, &ui::cheight, &ui::ewidth, &ui::eheight);
    ui::auto_test_flag = 0;
  }
  ~TestRunTest() override { phone_.detach_in_process(); }

  // Blocks until the n-th verdict wait since `from` has begun.
  bool wait_begun(size_t from) { return phone_.log().wait_for(kWaitBegun, from, 5000) >= 0; }

  static int next_key_now() {
    timespec now{0, 0};
    return wait_key_until(&now);
  }

  sim::Phone phone_;
};

TEST_F(TestRunTest, VerdictGivenBeforeTheWaitIsTakenByIt) {
  for (int n : {0, 1, 2}) {
    std::atomic<bool> given{false};
    TestRun run;
    ASSERT_TRUE(run.start([&] {
      queue_verdict_key(n);
      given = true;
    }));
    while (!given) std::this_thread::yield();
    queue_key(115);  // a key from before the wait: the wait drops it, not the verdict
    const int expected[] = {RESULT_BACK, RESULT_PASS, RESULT_FAIL};
    EXPECT_EQ(run.wait(nullptr, nullptr, nullptr), expected[n]) << n;
    run.stop();
  }
}

TEST_F(TestRunTest, VerdictGivenDuringTheWaitIsTaken) {
  size_t from = phone_.log().size();
  TestRun run;
  ASSERT_TRUE(run.start([&](std::stop_token) {
    if (wait_begun(from)) run.verdict(2);
  }));
  EXPECT_EQ(run.wait(nullptr, nullptr, nullptr), RESULT_FAIL);
  run.stop();
}

TEST_F(TestRunTest, FirstToArriveDecidesAndALeftoverVerdictDecidesNoLaterScreen) {
  // The operator answers first; the worker's verdict comes after and is left over.
  size_t from = phone_.log().size();
  {
    std::atomic<bool> key_taken{false};
    TestRun run;
    ASSERT_TRUE(run.start([&](std::stop_token stop) {
      if (!wait_begun(from)) return;
      queue_key(158);
      while (!key_taken) std::this_thread::yield();
      run.verdict(2);
      while (!stop.stop_requested()) std::this_thread::yield();
    }));
    EXPECT_EQ(run.wait(nullptr, nullptr, nullptr), RESULT_BACK);
    key_taken = true;
  }  // ends the run: stop, join, close
  EXPECT_EQ(next_key_now(), ETIMEDOUT);  // a menu shown now finds nothing queued

  // A verdict given on a screen that never waited is dropped with it too.
  {
    TestRun run;
    ASSERT_TRUE(run.start([] { queue_verdict_key(1); }));
    run.stop();
  }
  from = phone_.log().size();
  std::thread operator_key([&] {
    if (wait_begun(from)) queue_key(116);
  });
  EXPECT_EQ(ui_handle_button(nullptr, nullptr, nullptr), RESULT_FAIL);  // the next screen's own key
  operator_key.join();
}

TEST_F(TestRunTest, StopAsksTheWorkerToEndAndJoinsIt) {
  std::atomic<bool> ended{false};
  TestRun run;
  ASSERT_TRUE(run.start([&](std::stop_token stop) {
    while (!stop.stop_requested()) std::this_thread::yield();
    ended = true;
  }));
  run.stop();
  EXPECT_TRUE(ended);
  run.stop();  // a second stop is harmless
}

TEST(VerdictChannel, AClosedChannelTakesNothing) {
  unsigned old = open_verdict_channel();
  close_verdict_channel(old);
  unsigned now = open_verdict_channel();
  EXPECT_NE(now, old);
  begin_verdict_wait();
  give_verdict(old, 1);  // from a screen that is gone
  give_verdict(now, 7);  // not a verdict
  timespec t{0, 0};
  EXPECT_EQ(wait_key_until(&t), ETIMEDOUT);
  give_verdict(now, 2);
  EXPECT_EQ(wait_key_until(&t), 116);
  close_verdict_channel(now);
  // Without a channel a verdict is queued as a key, as before.
  queue_verdict_key(1);
  EXPECT_EQ(wait_key_until(&t), 114);
}

}  // namespace

namespace {

TEST_F(TestRunTest, WorkerThatAwaitsTheWaitStartsAfterTheBarIsDrawn) {
  std::atomic<bool> stop{false};
  std::atomic<bool> released{false};
  TestRun run;
  ASSERT_TRUE(run.start([&] {
    run.await_wait([&] { return !stop.load(); });
    released = true;
    queue_verdict_key(1);
  }));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(released.load());  // the bar is not drawn yet
  EXPECT_EQ(run.wait("成功", nullptr, "失败"), RESULT_PASS);
  run.stop();
  EXPECT_TRUE(released.load());

  // A worker whose screen never waits is let go when it is told to stop.
  TestRun idle;
  std::atomic<bool> let_go{false};
  ASSERT_TRUE(idle.start([&] {
    idle.await_wait([&] { return !stop.load(); });
    let_go = true;
  }));
  stop = true;
  idle.stop();
  EXPECT_TRUE(let_go.load());
}

}  // namespace
