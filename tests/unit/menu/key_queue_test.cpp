// The key queue: bounded, in arrival order, with an absolute real-time deadline.
#include <gtest/gtest.h>

#include <cerrno>
#include <ctime>
#include <thread>

#include "ui/menu.h"

namespace {

// Drives the key queue through queue_key and queue_verdict_key and reads it back with
// wait_key_until, whose one return value carries either a key code or ETIMEDOUT. Deadlines are
// absolute CLOCK_REALTIME times. The epoch returned by past() turns a wait into a poll, while
// in_ms(60000) gives threads ample time to meet. Tests that end with an ETIMEDOUT poll also show
// that nothing extra was queued.
timespec past() { return timespec{0, 0}; }

timespec in_ms(long ms) {
  timespec t;
  clock_gettime(CLOCK_REALTIME, &t);
  t.tv_sec += ms / 1000;
  t.tv_nsec += (ms % 1000) * 1000000L;
  // One carry is enough: the clock gives less than 1 s of nanoseconds and ms % 1000 adds at most
  // 999 ms. At .980 s, 50 ms more makes 1030000000, which becomes one second and 30000000.
  if (t.tv_nsec >= 1000000000L) {
    t.tv_sec++;
    t.tv_nsec -= 1000000000L;
  }
  return t;
}

bool reached(const timespec& deadline) {
  timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  return now.tv_sec > deadline.tv_sec ||
         (now.tv_sec == deadline.tv_sec && now.tv_nsec >= deadline.tv_nsec);
}

TEST(KeyQueue, HoldsAtMost256CodesInArrivalOrder) {
  for (int i = 0; i < kKeyQueueSize; i++) queue_key(1000 + i);
  queue_key(7);  // the 257th is lost
  queue_verdict_key(1);  // so is a verdict on a full queue
  timespec t = past();
  for (int i = 0; i < kKeyQueueSize; i++) ASSERT_EQ(wait_key_until(&t), 1000 + i) << i;
  EXPECT_EQ(wait_key_until(&t), ETIMEDOUT);
  // Room again after draining.
  queue_key(7);
  EXPECT_EQ(wait_key_until(&t), 7);
}

TEST(KeyQueue, PastDeadlineGivesOldestCodeOrTimeOutAtOnce) {
  timespec t = past();
  // 110 is ETIMEDOUT on Linux, written out here because callers see it among the key codes.
  EXPECT_EQ(wait_key_until(&t), 110);
  queue_key(115);
  queue_key(114);
  EXPECT_EQ(wait_key_until(&t), 115);
  EXPECT_EQ(wait_key_until(&t), 114);
  EXPECT_EQ(wait_key_until(&t), 110);
}

TEST(KeyQueue, TimesOutOnlyOnceTheDeadlineHasPassed) {
  timespec deadline = in_ms(50);
  EXPECT_EQ(wait_key_until(&deadline), ETIMEDOUT);
  EXPECT_TRUE(reached(deadline));
}

TEST(KeyQueue, MalformedDeadlineTimesOutAtOnceAndLeavesTheQueueUsable) {
  timespec bad = in_ms(60000);
  // Valid nanoseconds end at 999999999. The seconds lie a minute ahead, so a wait that honoured
  // them would stall here.
  bad.tv_nsec = 2000000000L;
  EXPECT_EQ(wait_key_until(&bad), ETIMEDOUT);
  queue_key(114);
  timespec t = past();
  EXPECT_EQ(wait_key_until(&t), 114);
}

TEST(KeyQueue, ClearDropsEverythingPending) {
  queue_key(114);
  queue_verdict_key(2);
  clear_key_queue();
  timespec t = past();
  EXPECT_EQ(wait_key_until(&t), ETIMEDOUT);
  queue_key(116);
  EXPECT_EQ(wait_key_until(&t), 116);
}

TEST(KeyQueue, VerdictKeys) {
  queue_verdict_key(0);
  queue_verdict_key(3);
  queue_verdict_key(-1);
  queue_verdict_key(1);
  queue_verdict_key(2);
  timespec t = past();
  // Five calls leave three codes: one of 0, 3 and -1 yields 158, the other two yield nothing, 1
  // yields 114 and 2 yields 116.
  EXPECT_EQ(wait_key_until(&t), 158);
  EXPECT_EQ(wait_key_until(&t), 114);
  EXPECT_EQ(wait_key_until(&t), 116);
  EXPECT_EQ(wait_key_until(&t), ETIMEDOUT);
}

TEST(KeyQueue, WaiterIsWokenByAnotherThread) {
  int got = 0;
  std::thread waiter([&] {
    timespec deadline = in_ms(60000);
    got = wait_key_until(&deadline);
  });
  std::thread worker([] { queue_verdict_key(2); });
  worker.join();
  // The join also makes the waiter's write to got visible here.
  waiter.join();
  EXPECT_EQ(got, 116);
}

TEST(KeyQueue, EveryKeyFromSeveralProducersReachesOneConsumer) {
  // Two producers queue 200 codes in all, below the limit of 256, so none is lost even if the
  // consumer starts last.
  constexpr int kPerProducer = 100;
  long sum = 0;
  int count = 0;
  std::thread consumer([&] {
    while (count < 2 * kPerProducer) {
      timespec deadline = in_ms(60000);
      int code = wait_key_until(&deadline);
      // No producer sends 110, so this value can only be a timeout.
      if (code == ETIMEDOUT) continue;
      sum += code;
      count++;
    }
  });
  auto produce = [](int base) {
    for (int i = 0; i < kPerProducer; i++) queue_key(base + i);
  };
  std::thread a(produce, 1000), b(produce, 2000);
  a.join();
  b.join();
  consumer.join();
  long expected = 0;
  for (int i = 0; i < kPerProducer; i++) expected += 1000 + i + 2000 + i;
  EXPECT_EQ(count, 2 * kPerProducer);
  EXPECT_EQ(sum, expected);
}

}  // namespace
