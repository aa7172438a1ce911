// The frame every test screen runs in.
//
// A handler says what its test does; the frame does the rest: it opens the
// screen with the test's title, runs the worker (if the test has one), holds
// the screen's key policy, waits for the verdict, joins the worker, and
// stores the verdict in the store it was handed.
//
//   int test_xxx_start(const TestContext& ctx) {
//     TestFrame frame(ctx, TEST_XXX);
//     frame.open();
//     ...draw the screen...
//     frame.start([&](std::stop_token stop) { ...; return RESULT_FAIL; });
//     return frame.finish(frame.wait("成功", nullptr, "失败"));
//   }
//
// The worker returns its verdict (RESULT_PASS, RESULT_FAIL, RESULT_BACK) or
// kNoVerdict; the frame gives it to the screen's wait only once the worker
// has returned, so a worker never draws after its verdict. It reaches the
// wait whether it comes before the wait has begun or during it, and the
// first code to arrive decides, the operator's key or the worker's verdict.
// A verdict the wait did not take is dropped when the frame ends. While the
// wait runs, a worker may draw on the screen's text rows (see
// ui/test_screen.h for what it may draw) and change the key policy (keys()).
// It stops when its stop_token says so: the frame asks as soon as the wait
// has returned.
#pragma once

#include <cerrno>
#include <initializer_list>
#include <stop_token>
#include <system_error>
#include <thread>
#include <type_traits>
#include <utility>

#include "core/test_case.h"
#include "ui/test_screen.h"

inline constexpr int kNoVerdict = -1;
// The id of a screen that stores no verdict (the information screens): no
// result slot has it, so finish stores nothing whatever the verdict.
inline constexpr int kNoTestId = -1;

class TestFrame {
 public:
  // When the worker's body starts.
  enum class Start {
    kAtOnce,
    // Once the wait has drawn its button bar: for a worker that draws from
    // its first moment, so that the two never draw at once.
    kAfterBar,
  };

  // The frame of test id run in ctx; nothing is drawn yet.
  TestFrame(const TestContext& ctx, int id);
  ~TestFrame() { stop(); }
  TestFrame(const TestFrame&) = delete;
  TestFrame& operator=(const TestFrame&) = delete;

  // Clears the screen and draws the title band: the test's registry title,
  // or title when one is given.
  void open(const char* title = nullptr) const;

  const TestContext& context() const { return ctx_; }
  const ResultStore& store() const { return ctx_.store; }
  int id() const { return id_; }
  // The screen's key policy, for the handler and its worker.
  KeyPolicy& keys() { return keys_; }

  // Starts the worker: body takes a std::stop_token (or nothing) and returns
  // its verdict or kNoVerdict (or nothing, which is kNoVerdict). Returns
  // false, with errno set, when no thread could be made; the handler logs it
  // and the wait goes on without a worker.
  template <class Body>
  bool start(Body&& body, Start when = Start::kAtOnce) {
    try {
      worker_ = std::jthread([this, when, b = std::forward<Body>(body)](std::stop_token stop) mutable {
        if (when == Start::kAfterBar && !await_bar(stop)) return;
        int verdict = kNoVerdict;
        if constexpr (std::is_invocable_v<decltype(b)&, std::stop_token>) {
          if constexpr (std::is_void_v<std::invoke_result_t<decltype(b)&, std::stop_token>>) {
            b(stop);
          } else {
            verdict = b(stop);
          }
        } else {
          if constexpr (std::is_void_v<std::invoke_result_t<decltype(b)&>>) {
            b();
          } else {
            verdict = b();
          }
        }
        if (verdict != kNoVerdict && !stop.stop_requested()) give(verdict);
      });
      return true;
    } catch (const std::system_error& e) {
      errno = e.code().value();
      return false;
    }
  }

  // The screen's verdict wait (ui_handle_button with this screen's keys).
  // Asks the worker to stop once it returns.
  int wait(const char* left, const char* middle, const char* right);

  // Asks the worker to stop and joins it. Safe to call again.
  void stop();

  // Stops the worker, stores the verdict's low byte under the frame's id
  // (RESULT_PASS and RESULT_FAIL only; see ResultStore::save) and returns
  // verdict as it was.
  int finish(int verdict);
  // The same, also storing the verdict under each id of also (a screen that
  // judges two tests).
  int finish(int verdict, std::initializer_list<int> also);

  // For a test that decides by itself and awaits no key: runs body as the
  // frame's worker (as start() does) and waits until it has returned by
  // itself, no stop asked; returns its verdict, or kNoVerdict when no thread
  // could be made (errno set).
  template <class Body>
  int run_worker(Body&& body) {
    int verdict = kNoVerdict;
    if (!start([&verdict, &body](std::stop_token stop) { verdict = body(stop); })) return kNoVerdict;
    worker_.join();
    return verdict;
  }

 private:
  // Waits until the wait has drawn its bar; false when stopped first.
  bool await_bar(const std::stop_token& stop) const;
  void give(int verdict) const;

  const TestContext& ctx_;
  int id_;
  unsigned channel_;
  KeyPolicy keys_;
  std::jthread worker_;
};
