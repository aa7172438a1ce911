/*
 * Runs one test screen from title to stored verdict: wait() only asks the worker to stop, and
 * stop() then joins it before finish() saves the result.
 */
#include "core/test_frame.h"

#include <chrono>

#include "core/test_registry.h"
#include "ui/menu.h"

TestFrame::TestFrame(const TestContext& ctx, int id) : ctx_(ctx), id_(id), channel_(open_verdict_channel()) {
  keys_.automatic = ctx.automatic;
}

void TestFrame::open(const char* title) const {
  if (title == nullptr) title = test_title(id_);
  open_test_screen(title != nullptr ? title : "");
}

int TestFrame::wait(const char* left, const char* middle, const char* right) {
  const int verdict = ui_handle_button(left, middle, right, keys_);
  if (worker_.joinable()) worker_.request_stop();
  return verdict;
}

// A second call finds the thread already joined, where join() would throw. The channel closes last
// because the worker may still give its verdict until it is joined.
void TestFrame::stop() {
  if (worker_.joinable()) {
    worker_.request_stop();
    worker_.join();
  }
  close_verdict_channel(channel_);
}

int TestFrame::finish(int verdict) {
  stop();
  ctx_.store.save(id_, verdict & 0xff);
  return verdict;
}

int TestFrame::finish(int verdict, std::initializer_list<int> also) {
  finish(verdict);
  for (int id : also) ctx_.store.save(id, verdict & 0xff);
  return verdict;
}

bool TestFrame::await_bar(const std::stop_token& stop) const {
  while (!verdict_wait_begun(channel_)) {
    // Without this check, stop() would hang joining a worker whose wait never begins.
    if (stop.stop_requested()) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

void TestFrame::give(int verdict) const { give_verdict(channel_, verdict); }
