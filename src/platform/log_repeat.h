// A log line that a loop may write many times a second (a retry, a poll of a
// file that does not change): the first of a run of identical lines goes out
// as it is, its repeats are counted and summed up in one line at most once a
// second, and a line with other text first sums up what is pending and then
// goes out at once. So a loop that stands still costs the log a few lines a
// second instead of thousands, and every change still shows when it happens.
//
// One RepeatedLog per call site: it keeps only its last text, so two lines
// that alternate through one would both go out every time. Thread-safe.
#pragma once

#include <android/log.h>

#include <mutex>
#include <string>

namespace ft {

class RepeatedLog {
 public:
  explicit RepeatedLog(int interval_ms = 1000) : interval_ms_(interval_ms) {}

  // Formats the line and logs it under `name` at `prio` (an android_LogPriority),
  // or counts it as a repeat of the last one; a due summary reads
  // "NAME: TEXT [N more times]".
  void print(int prio, const char* name, const char* fmt, ...) __attribute__((format(printf, 4, 5)));

  // For a caller that words its own lines: what to do with one more line of
  // `text`. kShow: log it (the first of its run); kSum: a summary is due
  // (run_length() lines so far); kQuiet: counted.
  enum class Step { kShow, kSum, kQuiet };
  Step step(const std::string& text);
  // Lines of the current text so far, the first included.
  long long run_length() const;

  // Logs the summary of the repeats not summed up yet, if any.
  void flush();
  // Flushes, then forgets the last line: the next one is shown whatever it is.
  void reset();

 private:
  Step step_locked(const std::string& text, long long now_ms);
  void flush_locked();

  const int interval_ms_;
  mutable std::mutex mutex_;
  std::string text_;  // the last line, as logged
  int prio_ = 0;
  std::string name_;
  bool have_ = false;
  long long run_ = 0;          // lines of text_ so far
  long long unreported_ = 0;   // repeats not summed up yet
  long long reported_ms_ = 0;  // when text_ or its last summary went out
};

}  // namespace ft

// LOGD and LOGE through a RepeatedLog (the calling function's name first).
#define LOGD_REPEATED(repeated, fmt, ...) \
  (repeated).print(ANDROID_LOG_DEBUG, __func__, fmt __VA_OPT__(, ) __VA_ARGS__)
#define LOGE_REPEATED(repeated, fmt, ...) \
  (repeated).print(ANDROID_LOG_ERROR, __func__, fmt __VA_OPT__(, ) __VA_ARGS__)
#define LOGD_AS_REPEATED(repeated, name, fmt, ...) \
  (repeated).print(ANDROID_LOG_DEBUG, name, fmt __VA_OPT__(, ) __VA_ARGS__)
