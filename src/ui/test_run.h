// A test screen's worker and the wait for its verdict.
//
//   TestRun run;
//   if (!run.start([](std::stop_token stop) { ...; queue_verdict_key(1); }))
//     LOGE("mmitest create xxx_thread failed." ERRNO_FMT "\n", ERRNO_ARGS);
//   int verdict = run.wait(nullptr, nullptr, nullptr);  // ui_handle_button
//   run.stop();                                          // asks, then joins
//
// The worker gives its verdict with queue_verdict_key (or TestRun::verdict).
// It reaches this screen's wait whether it comes before the wait has begun or
// during it, and the first code to arrive decides, the operator's key or the
// worker's verdict. A verdict the wait did not take is dropped when the run
// ends: it never decides a later screen. What a worker may draw meanwhile is
// written in ui/test_screen.h.
#pragma once

#include <cerrno>
#include <chrono>
#include <stop_token>
#include <system_error>
#include <thread>
#include <utility>

#include "ui/menu.h"
#include "ui/test_screen.h"

class TestRun {
 public:
  TestRun() : channel_(open_verdict_channel()) {}
  ~TestRun() { stop(); }
  TestRun(const TestRun&) = delete;
  TestRun& operator=(const TestRun&) = delete;

  // Starts body on the worker thread; body takes a std::stop_token (or
  // nothing). Returns false, with errno set, when no thread could be made.
  template <class Body>
  bool start(Body&& body) {
    try {
      worker_ = std::jthread(std::forward<Body>(body));
      return true;
    } catch (const std::system_error& e) {
      errno = e.code().value();
      return false;
    }
  }

  // For a worker that draws from its first moment: returns once this screen's
  // wait has drawn its button bar, so that the two never draw at once, or
  // when keep_going() turns false first.
  template <class Pred>
  void await_wait(Pred keep_going) const {
    while (!verdict_wait_begun(channel_) && keep_going()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }

  // The worker's verdict: 0 back, 1 pass, 2 fail.
  void verdict(int n) const { give_verdict(channel_, n); }

  // For the worker: the screen's wait has begun (its bar is drawn).
  bool wait_begun() const { return verdict_wait_begun(channel_); }

  // The screen's verdict wait (ui_handle_button with these labels).
  int wait(const char* left, const char* middle, const char* right) const {
    return ui_handle_button(left, middle, right);
  }

  // Asks the worker to stop, joins it, and closes the verdict channel. Safe
  // to call again.
  void stop() {
    if (worker_.joinable()) {
      worker_.request_stop();
      worker_.join();
    }
    close_verdict_channel(channel_);
  }

 private:
  unsigned channel_;
  std::jthread worker_;
};
