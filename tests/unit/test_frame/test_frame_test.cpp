// The test frame: a worker's returned verdict reaches its own screen's wait
// and never a later screen, the wait stops the worker, a late-starting worker
// starts after the bar, the stored byte, and a key policy that ends with its
// screen.
#include "core/test_frame.h"

#include <gtest/gtest.h>
#include <linux/input-event-codes.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <ctime>
#include <thread>

#include "core/test_case.h"
#include "sim/phone.h"
#include "ui/graphics.h"
#include "ui/menu.h"
#include "ui/stop_sleep.h"
#include "ui/test_screen.h"

namespace {

using namespace std::chrono_literals;

constexpr int kId = 10;
constexpr const char* kWaitBegun = "ui_handle_button: mmitest waite key";

class TestFrameTest : public ::testing::Test {
 protected:
  TestFrameTest() : phone_(sim::Options{}) {
    phone_.attach_in_process();
    graphics_init();
    get_font_size(&ui::cwidth, &ui::cheight, &ui::ewidth, &ui::eheight);
  }
  ~TestFrameTest() override { phone_.detach_in_process(); }

  // The frame's wait, always with a middle button so that volume-up counts:
  // should nothing decide it within two seconds, volume-up does
  // (RESULT_VOLUME_UP, which no worker here gives).
  static int wait_or_give_up(TestFrame& frame, const char* left = nullptr, const char* middle = nullptr,
                             const char* right = nullptr) {
    std::jthread watchdog([](std::stop_token stop) {
      if (sleep_for(stop, 2s)) queue_key(KEY_VOLUMEUP);
    });
    return frame.wait(left, middle != nullptr ? middle : "", right);
  }

  ResultImage phone_image_{};
  ResultImage pcba_image_{};
  TestContext ctx_{ResultStore(PCBA_PHONE_WHOLE, phone_image_, pcba_image_), false};
  sim::Phone phone_;
};

TEST_F(TestFrameTest, TheWorkersVerdictDecidesTheWaitBeforeOrDuringIt) {
  for (bool before : {true, false}) {
    for (int verdict : {RESULT_BACK, RESULT_PASS, RESULT_FAIL}) {
      SCOPED_TRACE(testing::Message() << (before ? "before" : "during") << " the wait, verdict " << verdict);
      TestFrame frame(ctx_, kId);
      std::atomic<bool> returned{false};
      ASSERT_TRUE(frame.start(
          [&] {
            returned = true;
            return verdict;
          },
          before ? TestFrame::Start::kAtOnce : TestFrame::Start::kAfterBar));
      if (before) {
        while (!returned) std::this_thread::yield();
        std::this_thread::sleep_for(20ms);  // the frame hands the verdict on
        queue_key(KEY_POWER);               // a key from before the wait: dropped by it, not the verdict
      }
      EXPECT_EQ(wait_or_give_up(frame), verdict);
      frame.finish(RESULT_BACK);
    }
  }
}

TEST_F(TestFrameTest, TheOperatorsKeyFirstWinsAndTheLateVerdictReachesNoLaterScreen) {
  {
    TestFrame frame(ctx_, kId);
    ASSERT_TRUE(frame.start(
        [] {
          queue_key(KEY_POWER);  // the operator fails the test, then the worker would pass it
          return RESULT_PASS;
        },
        TestFrame::Start::kAfterBar));
    EXPECT_EQ(frame.finish(wait_or_give_up(frame, "成功", nullptr, "失败")), RESULT_FAIL);
  }
  EXPECT_EQ(ctx_.store.slot(kId)->result, RESULT_FAIL);
  timespec now{0, 0};
  EXPECT_EQ(wait_key_until(&now), ETIMEDOUT);  // a menu shown now finds nothing queued
  // The next screen (waiting without a frame) gets its own key, not the pass.
  const size_t from = phone_.log().size();
  std::thread operator_key([&] {
    if (phone_.log().wait_for(kWaitBegun, from, 5000) >= 0) queue_key(KEY_BACK);
  });
  EXPECT_EQ(ui_handle_button(nullptr, nullptr, nullptr), RESULT_BACK);
  operator_key.join();
}

TEST_F(TestFrameTest, TheWaitsReturnStopsTheWorker) {
  TestFrame frame(ctx_, kId);
  std::atomic<bool> ended{false};
  ASSERT_TRUE(frame.start(
      [&](std::stop_token stop) {
        queue_key(KEY_POWER);
        while (!stop.stop_requested()) std::this_thread::yield();
        ended = true;
      },
      TestFrame::Start::kAfterBar));
  EXPECT_EQ(wait_or_give_up(frame), RESULT_FAIL);
  const auto deadline = std::chrono::steady_clock::now() + 2s;
  while (!ended && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  EXPECT_TRUE(ended);  // before anyone called stop or finish
  frame.finish(RESULT_FAIL);
}

TEST_F(TestFrameTest, AfterBarStartsTheBodyOnceTheBarIsDrawnOrNeverWhenStoppedFirst) {
  {
    TestFrame frame(ctx_, kId);
    std::atomic<bool> started{false};
    ASSERT_TRUE(frame.start(
        [&] {
          started = true;
          return RESULT_PASS;
        },
        TestFrame::Start::kAfterBar));
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(started);
    EXPECT_EQ(wait_or_give_up(frame, "成功", nullptr, "失败"), RESULT_PASS);
    frame.finish(RESULT_PASS);
    EXPECT_TRUE(started);
  }
  TestFrame idle(ctx_, kId);
  std::atomic<bool> started{false};
  ASSERT_TRUE(idle.start([&] { started = true; }, TestFrame::Start::kAfterBar));
  idle.stop();
  EXPECT_FALSE(started);
  idle.stop();  // a second stop is harmless
}

TEST_F(TestFrameTest, ARefusalSetInKeysEndsWithItsFrame) {
  struct Case {
    std::atomic<bool> KeyPolicy::*refusal;
    int key;  // a pass key the refusal holds back
  };
  const Case cases[] = {
      {&KeyPolicy::touch_keys_refused, KEY_VIR_PASS},
      {&KeyPolicy::vir_pass_refused, KEY_VIR_PASS},
      {&KeyPolicy::pass_refused, KEY_VOLUMEDOWN},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "key " << c.key);
    {
      TestFrame frame(ctx_, kId);
      (frame.keys().*c.refusal) = true;
      ASSERT_TRUE(frame.start(
          [&] {
            queue_key(c.key);
            queue_key(KEY_POWER);
          },
          TestFrame::Start::kAfterBar));
      EXPECT_EQ(wait_or_give_up(frame, "成功", nullptr, "失败"), RESULT_FAIL);
      frame.finish(RESULT_BACK);
    }
    TestFrame next(ctx_, kId);
    ASSERT_TRUE(next.start([&] { queue_key(c.key); }, TestFrame::Start::kAfterBar));
    EXPECT_EQ(wait_or_give_up(next, "成功", nullptr, "失败"), RESULT_PASS);
    next.finish(RESULT_BACK);
  }
}

TEST(TestFrameFinish, StoresOnlyAPassOrAFailByItsLowByteUnderEveryId) {
  struct Case {
    int verdict;
    uint8_t stored;
  };
  const Case cases[] = {
      {RESULT_PASS, RESULT_PASS},
      {RESULT_FAIL, RESULT_FAIL},
      {0x100 | RESULT_PASS, RESULT_PASS},
      {0x300 | RESULT_FAIL, RESULT_FAIL},
      {RESULT_BACK, RESULT_NOT_TESTED},
      {RESULT_MIDDLE, RESULT_NOT_TESTED},
      {RESULT_VOLUME_UP, RESULT_NOT_TESTED},
      {kNoVerdict, RESULT_NOT_TESTED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "verdict " << c.verdict);
    ResultImage phone{}, pcba{};
    const TestContext ctx{ResultStore(PCBA_PHONE_PCBA, phone, pcba), false};
    {
      TestFrame one(ctx, 4);
      EXPECT_EQ(one.finish(c.verdict), c.verdict);  // returned as it came
      TestFrame two(ctx, 7);
      EXPECT_EQ(two.finish(c.verdict, {5, 8}), c.verdict);
    }
    for (int id : {4, 7, 5, 8}) EXPECT_EQ(pcba.slot[id].result, c.stored) << "id " << id;
    for (int id : {0, 6, 9}) EXPECT_EQ(pcba.slot[id].result, RESULT_NOT_TESTED) << "id " << id;
    for (const ResultSlot& s : phone.slot) EXPECT_EQ(s.result, RESULT_NOT_TESTED);
  }
}

}  // namespace
