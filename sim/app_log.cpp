/*
 * Turns each Android log message of the process into a LogLine and sends it to one of two places:
 * a socket, as an encoded datagram, or a LogStore in memory. The route functions set the
 * destination first and then install the matching logger callback. The store numbers lines
 * absolutely: first_ rises with each line dropped from the front, so a caller's position stays
 * valid after trimming. One mutex guards the store's lines, counters and callbacks, and add()
 * wakes the threads blocked in wait_for().
 */
#include "sim/app_log.h"

#include <android/log.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>

namespace sim {
namespace {

std::atomic<int> g_fd{-1};
std::atomic<LogStore*> g_store{nullptr};

// The process and thread numbers, asked of the kernel once each rather than
// twice a line: a screen that logs each touch event would pay two calls more
// for every one. A child of fork asks again.
std::atomic<int> g_pid{0};
thread_local int t_tid = 0;

// Runs in the child on the thread that called fork, the only one that exists there, so clearing
// its own t_tid is enough.
void forget_ids_in_child() {
  g_pid = 0;
  t_tid = 0;
}

int own_pid() {
  int pid = g_pid.load(std::memory_order_relaxed);
  if (pid == 0) {
    // A function-local static registers the handler once, even when threads race here, and before
    // a pid is cached that a child could inherit.
    static const bool registered = pthread_atfork(nullptr, nullptr, forget_ids_in_child) == 0;
    (void)registered;
    pid = getpid();
    g_pid.store(pid, std::memory_order_relaxed);
  }
  return pid;
}

int own_tid() {
  if (t_tid == 0) t_tid = static_cast<int>(syscall(SYS_gettid));
  return t_tid;
}

LogLine make_line(const __android_logger_data* data, const char* message) {
  LogLine l;
  l.priority = data->priority;
  l.tag = data->tag ? data->tag : "";
  l.text = message ? message : "";
  while (!l.text.empty() && l.text.back() == '\n') l.text.pop_back();
  l.pid = own_pid();
  l.tid = own_tid();
  struct timeval tv;
  gettimeofday(&tv, nullptr);
  l.time_ms = static_cast<long long>(tv.tv_sec) * 1000 + tv.tv_usec / 1000;
  return l;
}

void fd_logger(const __android_logger_data* data, const char* message) {
  std::string packet = encode_log_line(make_line(data, message));
  int fd = g_fd.load();
  // MSG_NOSIGNAL keeps a closed peer from killing the process with SIGPIPE; a line that cannot be
  // sent is dropped.
  if (fd >= 0) (void)!send(fd, packet.data(), packet.size(), MSG_NOSIGNAL);
}

void store_logger(const __android_logger_data* data, const char* message) {
  if (LogStore* s = g_store.load()) s->add(make_line(data, message));
}

}  // namespace

void route_log_to_fd(int fd) {
  g_fd = fd;
  __android_log_set_minimum_priority(ANDROID_LOG_VERBOSE);
  __android_log_set_logger(fd_logger);
}

// The store is not owned and must outlive its use by the logger; null puts logging back on stderr.
void route_log_to_store(LogStore* store) {
  g_store = store;
  __android_log_set_minimum_priority(ANDROID_LOG_VERBOSE);
  __android_log_set_logger(store ? store_logger : __android_log_stderr_logger);
}

// Fields separated by 0x1F; the text comes last and may hold anything.
std::string encode_log_line(const LogLine& l) {
  char head[96];
  snprintf(head, sizeof head, "%d\x1f%d\x1f%d\x1f%lld\x1f", l.priority, l.pid, l.tid, l.time_ms);
  return head + l.tag + '\x1f' + l.text;
}

// For "4|12|13|1500|T|hi", with | for 0x1F, pos is 1, 4, 7, 12, 14, so the tag is one character at
// 13 and the text starts at 15. With fewer than five separators it returns false and leaves *l
// untouched.
bool decode_log_line(const std::string& p, LogLine* l) {
  size_t pos[5];
  size_t from = 0;
  for (size_t& q : pos) {
    q = p.find('\x1f', from);
    if (q == std::string::npos) return false;
    from = q + 1;
  }
  l->priority = std::atoi(p.c_str());
  l->pid = std::atoi(p.c_str() + pos[0] + 1);
  l->tid = std::atoi(p.c_str() + pos[1] + 1);
  l->time_ms = std::atoll(p.c_str() + pos[2] + 1);
  l->tag = p.substr(pos[3] + 1, pos[4] - pos[3] - 1);
  l->text = p.substr(pos[4] + 1);
  return true;
}

std::string threadtime(const LogLine& l) {
  static const char kPrio[] = "??VDIWEFS";
  // Priority 4 gives 'I'; a value outside the table gives '?'.
  char prio = l.priority >= 0 && l.priority < 9 ? kPrio[l.priority] : '?';
  time_t secs = static_cast<time_t>(l.time_ms / 1000);
  struct tm tm;
  localtime_r(&secs, &tm);
  char stamp[32];
  strftime(stamp, sizeof stamp, "%m-%d %H:%M:%S", &tm);
  char head[128];
  snprintf(head, sizeof head, "%s.%03d %5d %5d %c %-8s: ", stamp, static_cast<int>(l.time_ms % 1000),
           l.pid, l.tid, prio, l.tag.c_str());
  return head + l.text;
}

// ---------------------------------------------------------------- LogStore

void LogStore::add(LogLine line) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Both callbacks run with mutex_ held, so they must not call back into the store: that would
    // deadlock.
    if (listener_) listener_(line);
    bytes_ += cost(line);
    lines_.push_back(std::move(line));
    // The newest line stays even when it alone exceeds max_bytes_.
    while (bytes_ > max_bytes_ && lines_.size() > 1) {
      bytes_ -= cost(lines_.front());
      lines_.pop_front();
      first_++;
    }
    if (added_hook_) added_hook_();
  }
  cv_.notify_all();
}

// Returns the absolute number of the first match at or after from, or -1. The deadline is fixed
// once, so unrelated lines don't prolong the wait, and i persists between scans, so no line is
// searched twice.
int LogStore::wait_for(const std::string& text, size_t from, int timeout_ms) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  std::unique_lock<std::mutex> lock(mutex_);
  size_t i = from;
  auto scan = [&] {
    for (i = std::max(i, first_); i < first_ + lines_.size(); i++) {
      const LogLine& l = lines_[i - first_];
      if (l.tag == "FACTORY" && l.text.find(text) != std::string::npos) return true;
    }
    return false;
  };
  for (;;) {
    if (scan()) return static_cast<int>(i);
    // A line may arrive just as the wait times out, hence the last scan.
    if (cv_.wait_until(lock, deadline) == std::cv_status::timeout) return scan() ? static_cast<int>(i) : -1;
  }
}

// Counts dropped lines too, so it is the number the next line will get.
size_t LogStore::size() {
  std::lock_guard<std::mutex> lock(mutex_);
  return first_ + lines_.size();
}

size_t LogStore::dropped() {
  std::lock_guard<std::mutex> lock(mutex_);
  return first_;
}

std::string LogStore::dropped_note(size_t from) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (from >= first_) return "";
  return " (the virtual phone's log keeps its newest " + std::to_string(max_bytes_ >> 20) +
         " MB: lines " + std::to_string(from + 1) + " to " + std::to_string(first_) +
         " of the log were dropped unseen)";
}

void LogStore::set_listener(std::function<void(const LogLine&)> listener) {
  std::lock_guard<std::mutex> lock(mutex_);
  listener_ = std::move(listener);
}

void LogStore::set_added_hook(std::function<void()> hook) {
  std::lock_guard<std::mutex> lock(mutex_);
  added_hook_ = std::move(hook);
}

// A from that was already dropped is raised to first_, and *first tells the caller where the
// returned lines really begin.
std::vector<LogLine> LogStore::since(size_t from, size_t* first) {
  std::lock_guard<std::mutex> lock(mutex_);
  from = std::max(from, first_);
  if (first) *first = from;
  if (from >= first_ + lines_.size()) return {};
  return std::vector<LogLine>(lines_.begin() + static_cast<long>(from - first_), lines_.end());
}

std::vector<LogLine> LogStore::snapshot() {
  std::lock_guard<std::mutex> lock(mutex_);
  return std::vector<LogLine>(lines_.begin(), lines_.end());
}

}  // namespace sim
