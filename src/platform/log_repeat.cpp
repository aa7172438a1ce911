/*
 * Sorts a stream of log lines into runs of equal text and decides for each line whether it is
 * shown, only counted or due for a summary. Both print, which writes to the log itself, and step,
 * which leaves the wording to its caller, feed the same decision in step_locked. The methods
 * ending in _locked rely on their caller holding mutex_, which is not recursive.
 */
#include "platform/log_repeat.h"

#include <android/log.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <ctime>

#include "platform/log.h"

namespace ft {
namespace {

// Setting the wall clock does not move this clock, so it cannot stretch or cut short a summary
// interval.
long long monotonic_ms() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// The text without the line end it was logged with.
std::string without_line_end(const std::string& text) {
  size_t n = text.size();
  while (n > 0 && (text[n - 1] == '\n' || text[n - 1] == '\r')) n--;
  return text.substr(0, n);
}

}  // namespace

RepeatedLog::Step RepeatedLog::step_locked(const std::string& text, long long now_ms) {
  if (!have_ || text != text_) {
    // Must run before text_ is replaced, because the summary quotes the old text.
    flush_locked();
    have_ = true;
    text_ = text;
    run_ = 1;
    unreported_ = 0;
    reported_ms_ = now_ms;
    return Step::kShow;
  }
  run_++;
  unreported_++;
  // With an interval of 1000 and a line every 10 ms from 0, the repeats at 10 to 990 are quiet;
  // the one at 1000 is due, with unreported_ at 100.
  if (now_ms - reported_ms_ < interval_ms_) return Step::kQuiet;
  reported_ms_ = now_ms;
  return Step::kSum;  // the caller sums up unreported_ and clears it
}

RepeatedLog::Step RepeatedLog::step(const std::string& text) {
  const int saved_errno = errno;  // the caller's line may still name it
  std::lock_guard<std::mutex> lock(mutex_);
  prio_ = 0;  // the caller words the lines: nothing to flush here
  name_.clear();
  Step s = step_locked(text, monotonic_ms());
  if (s == Step::kSum) unreported_ = 0;
  errno = saved_errno;
  return s;
}

long long RepeatedLog::run_length() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return run_;
}

void RepeatedLog::print(int prio, const char* name, const char* fmt, ...) {
  const int saved_errno = errno;
  char buf[512];
  va_list ap;
  va_start(ap, fmt);
  int n = vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  std::string text;
  if (n >= 0 && static_cast<size_t>(n) >= sizeof buf) {
    text.resize(static_cast<size_t>(n) + 1);
    // The first vsnprintf used up ap, so it is started again; the extra byte holds the terminator
    // and is dropped afterwards.
    va_start(ap, fmt);
    vsnprintf(text.data(), text.size(), fmt, ap);
    va_end(ap);
    text.resize(static_cast<size_t>(n));
  } else {
    text = n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
  }
  std::lock_guard<std::mutex> lock(mutex_);
  // Another site's name or priority with the same text is another line.
  if (have_ && (prio != prio_ || name_ != name)) {
    flush_locked();
    // Makes step_locked start a new run even when the text is equal.
    have_ = false;
  }
  // Comes before prio_ and name_ are updated, since a flush inside it must still use those of the
  // old line.
  Step s = step_locked(text, monotonic_ms());
  prio_ = prio;
  name_ = name;
  if (s == Step::kShow) {
    __android_log_print(prio, FT_LOG_TAG, "%s: %s", name, text.c_str());
  } else if (s == Step::kSum) {
    flush_locked();
  }
  errno = saved_errno;
}

void RepeatedLog::flush_locked() {
  if (unreported_ > 0 && prio_ != 0) {
    __android_log_print(prio_, FT_LOG_TAG, "%s: %s [%lld more times]\n", name_.c_str(),
                        without_line_end(text_).c_str(), unreported_);
  }
  unreported_ = 0;
}

void RepeatedLog::flush() {
  std::lock_guard<std::mutex> lock(mutex_);
  flush_locked();
}

void RepeatedLog::reset() {
  std::lock_guard<std::mutex> lock(mutex_);
  flush_locked();
  have_ = false;
  run_ = 0;
}

}  // namespace ft
