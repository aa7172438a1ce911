// AT exchanges: one command out, reply lines in until a final "OK" or "ERROR".
//
// Each channel (AtChannel) has its own line reader (a 2048-byte reassembly
// buffer) and its own exchange lock. Three rules keep a slow, garbled or
// silent modem from hanging the program or mixing replies:
//  - the first reply data must come within the time-out, and the rest of the
//    reply within one more time-out counted from that first data;
//  - an exchange starts by discarding whatever is left of earlier replies
//    (the reader's remainder and bytes already waiting on the descriptor);
//    an overflowed reply is read on to its final line before returning, and
//    after a time-out the next exchange on the channel first waits a short
//    while for the late reply's final line and drops it; that wait is part of
//    the next command's own time-out, so no exchange waits much longer than
//    its time-out because an earlier one was left unanswered;
//  - the exchange lock of the channel is held from that discard until the
//    final line, so exchanges from different threads on one channel take turns.
#include <fcntl.h>
#include <poll.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "items/modem/modem.h"
#include "platform/log.h"
#include "platform/paths.h"
#include "platform/platform.h"

namespace {

// A stream of stale bytes is not read forever before a new command.
constexpr int kMaxDiscardReads = 64;
// The most a new exchange waits for the late reply of a timed-out one: a
// modem that answers at all answers within this, and a silent one must not
// hold the screen for the next command's whole time-out.
constexpr long long kLateReplyWaitMs = 1000;

long long now_ms() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

bool is_eol(char c) { return c == '\r' || c == '\n'; }

// Waits until fd is readable (POLLIN) or writable (POLLOUT) for the full
// time-out, starting again after EINTR/EAGAIN. 1 ready, 0 time-out, -1 error.
int wait_fd(bool tel, int fd, short want, long long timeout_ms) {
  for (;;) {
    struct pollfd pfd = {fd, want, 0};
    int rc = poll(&pfd, 1, static_cast<int>(timeout_ms));
    if (rc < 0) {
      if (tel) {
        LOGE_AS("tel_send_at", "mmitest select err" ERRNO_FMT "\n", ERRNO_ARGS);
      } else {
        LOGE_AS("modem_send_at", "mmitest select err " ERRNO_FMT "\n", ERRNO_ARGS);
      }
      if (errno == EINTR || errno == EAGAIN) continue;
      return -1;
    }
    if (rc == 0) return 0;
    if (pfd.revents & POLLNVAL) {
      errno = EBADF;
      return -1;
    }
    return 1;
  }
}

void log_write_error(bool tel, const char* who, int written, int cmd_len) {
  if (tel) {
    LOGE_AS(who, "mmitest write err, ret=%d, cmd_len=%d" ERRNO_FMT "\n", written, cmd_len, ERRNO_ARGS);
  } else {
    LOGE_AS(who, "mmitest write err, ret=%d, cmd_len=%d\n" ERRNO_FMT "\n", written, cmd_len, ERRNO_ARGS);
  }
}

}  // namespace

int AtChannel::open(const char* path) {
  reset(-1);
  int fd = ft::open_path(path, O_RDWR | O_CLOEXEC);
  if (fd >= 0) reset(fd);
  return fd;
}

void AtChannel::reset(int fd) {
  // An exchange still running on the channel finishes first.
  std::lock_guard<std::mutex> hold(lock_);
  const int old = fd_.exchange(fd);
  if (old >= 0 && old != fd) {
    const int e = errno;
    ft::dev_close(old);
    errno = e;
  }
  start_ = len_ = 0;
  owed_ = false;
}

void AtChannel::skip_line_ends() {
  while (len_ > 0 && is_eol(buf_[start_])) {
    start_++;
    len_--;
  }
}

// A complete line at the start of the remainder, cut off and returned.
const char* AtChannel::take_line() {
  char* p = buf_ + start_;
  for (size_t i = 0; i < len_; i++) {
    if (is_eol(p[i])) {
      p[i] = '\0';
      start_ += i + 1;
      len_ -= i + 1;
      return p;
    }
  }
  // The modem's prompt for more input ends without a line end.
  if (len_ == 2 && p[0] == '>' && p[1] == ' ') {
    p[2] = '\0';
    start_ += 2;
    len_ = 0;
    return p;
  }
  return nullptr;
}

// The line reader. deadline_ms < 0: wait without limit.
AtChannel::ReadEnd AtChannel::next_line(long long deadline_ms, const char** line) {
  *line = nullptr;
  const int fd = fd_.load();
  if (len_ > 0) {
    skip_line_ends();
    if ((*line = take_line()) != nullptr) return ReadEnd::kLine;
  }
  if (len_ > 0 && start_ > 0) memmove(buf_, buf_ + start_, len_);
  start_ = 0;
  for (;;) {
    if (len_ >= kAtLineBufferSize - 1) len_ = 0;  // a line too long for the buffer is dropped
    if (deadline_ms >= 0) {
      struct pollfd pfd = {fd, POLLIN, 0};
      long long left = deadline_ms - now_ms();
      int rc = poll(&pfd, 1, left > 0 ? static_cast<int>(left) : 0);
      if (rc < 0 && errno == EINTR) continue;
      if (rc < 0) return ReadEnd::kEof;
      if (rc == 0) return ReadEnd::kTimeout;
    }
    ssize_t n;
    do {
      n = read(fd, buf_ + len_, kAtLineBufferSize - 1 - len_);
    } while (n < 0 && errno == EINTR);
    if (n <= 0) return ReadEnd::kEof;
    len_ += static_cast<size_t>(n);
    buf_[len_] = '\0';
    skip_line_ends();
    if ((*line = take_line()) != nullptr) return ReadEnd::kLine;
    if (start_ > 0) {
      memmove(buf_, buf_ + start_, len_);
      start_ = 0;
    }
  }
}

// After a time-out the modem may still answer. It answers the commands of a
// channel in order, so the late reply comes before the reply to the next
// command: read it up to its final line (until deadline_ms) first.
void AtChannel::drain_owed_reply(const char* who, long long deadline_ms) {
  owed_ = false;
  for (;;) {
    const char* line;
    if (next_line(deadline_ms, &line) != ReadEnd::kLine) return;
    LOGD_AS(who, "mmitest [fd:%d] late reply dropped: %s\n", fd_.load(), line);
    if (strstr(line, "OK") != nullptr || strstr(line, "ERROR") != nullptr) return;
  }
}

// Drops the remainder of earlier replies and whatever already waits on the
// descriptor. Line ends left over from the last reply are not worth a log
// line.
void AtChannel::discard_stale(const char* who) {
  const int fd = fd_.load();
  size_t dropped = 0;
  for (size_t i = 0; i < len_; i++) dropped += is_eol(buf_[start_ + i]) ? 0 : 1;
  start_ = len_ = 0;
  char scratch[512];
  for (int i = 0; i < kMaxDiscardReads; i++) {
    struct pollfd pfd = {fd, POLLIN, 0};
    if (poll(&pfd, 1, 0) <= 0 || !(pfd.revents & POLLIN)) break;
    ssize_t n = read(fd, scratch, sizeof scratch);
    if (n <= 0) break;
    for (ssize_t k = 0; k < n; k++) dropped += is_eol(scratch[k]) ? 0 : 1;
  }
  if (dropped > 0) LOGD_AS(who, "mmitest [fd:%d] dropped %d stale bytes\n", fd, static_cast<int>(dropped));
}

int AtChannel::exchange(bool tel, const char* command, char* reply, unsigned reply_size, int timeout_s) {
  const char* who = tel ? "tel_send_at" : "modem_send_at";
  if (timeout_s <= 0) timeout_s = kModemDefaultTimeout;
  const long long timeout_ms = static_cast<long long>(timeout_s) * 1000;
  LOGD_AS(who, "[fd:%d] >>>> at_cmd: %s\n", fd_.load(), command);
  std::lock_guard<std::mutex> hold(lock_);
  const int fd = fd_.load();
  int cmd_len = static_cast<int>(strlen(command));
  ssize_t written = -1;
  const long long begin = now_ms();  // the exchange's own time-out counts from here
  if (fd < 0) {
    errno = EBADF;
  } else {
    // Half the time-out at most, so that the reply itself keeps time to come.
    if (owed_) drain_owed_reply(who, now_ms() + std::min(kLateReplyWaitMs, timeout_ms / 2));
    discard_stale(who);
    // A channel that takes no more output must not block the caller for ever.
    if (wait_fd(tel, fd, POLLOUT, timeout_ms) == 1)
      written = write(fd, command, static_cast<size_t>(cmd_len));
  }
  if (written != cmd_len) {
    log_write_error(tel, who, static_cast<int>(written), cmd_len);
    return -1;
  }
  (void)!write(fd, "\r", 1);

  // The wait for a late reply above is counted in this command's time-out.
  int ready = wait_fd(tel, fd, POLLIN, std::max(0LL, begin + timeout_ms - now_ms()));
  if (ready <= 0) {
    owed_ = true;
    if (ready == 0) LOGE_AS(who, "mmitest select time out\n");
    return -1;
  }
  // The rest of the reply gets one more time-out from its first data on.
  long long deadline = now_ms() + timeout_ms;
  unsigned stored = 0;
  bool overflowed = false;
  for (;;) {
    const char* line;
    ReadEnd end = next_line(deadline, &line);
    if (end == ReadEnd::kTimeout) {
      owed_ = true;
      LOGE_AS(who, "mmitest select time out\n");
      return -1;
    }
    if (end == ReadEnd::kEof) return -1;
    LOGD_AS(who, "mmitest %s [fd:%d] <<<< at_rsp: %s\n", command, fd, line);
    if (strstr(line, "OK") != nullptr) return overflowed ? -1 : static_cast<int>(stored);
    if (strstr(line, "ERROR") != nullptr) return -1;
    // After an overflow the reply is read on to its final line, so that its
    // rest cannot be taken for the reply of the next command.
    if (overflowed || reply == nullptr || reply_size == 0) continue;
    size_t n = strlen(line);
    if (stored + n > reply_size) {
      if (tel) {
        LOGE_AS(who, "mmitest recv too many word, (%d) > (%d)\n", static_cast<int>(stored + n),
                static_cast<int>(reply_size));
      } else {
        LOGE_AS(who, "mmitest  recv too many word, (%d) > (%d)\n\n", static_cast<int>(stored + n),
                static_cast<int>(reply_size));
      }
      overflowed = true;
      continue;
    }
    memcpy(reply + stored, line, n);
    stored += static_cast<unsigned>(n);
  }
}

const char* AtChannel::read_line() {
  std::lock_guard<std::mutex> hold(lock_);
  if (fd_.load() < 0) return nullptr;
  const char* line;
  return next_line(-1, &line) == ReadEnd::kLine ? line : nullptr;
}

void AtChannel::mark_owed() {
  std::lock_guard<std::mutex> hold(lock_);
  if (fd_.load() >= 0) owed_ = true;
}

int modem_send_at(AtChannel* channel, const char* command, char* reply, unsigned reply_size, int timeout_s) {
  if (command == nullptr) {
    LOGE("error param" ERRNO_FMT "\n", ERRNO_ARGS);
    return -1;
  }
  if (channel == nullptr) channel = &modem::modem_channels[0];
  return channel->exchange(false, command, reply, reply_size, timeout_s);
}

int tel_send_at(AtChannel& channel, const char* command, char* reply, unsigned reply_size, int timeout_s) {
  if (command == nullptr) {
    LOGE("error param\n");
    return -1;
  }
  return channel.exchange(true, command, reply, reply_size, timeout_s);
}
