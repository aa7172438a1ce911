// AT exchanges: one command out, reply lines in until a final "OK" or "ERROR".
//
// Each channel descriptor has its own line reader (a 2048-byte reassembly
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
//  - the exchange lock of the descriptor is held from that discard until the
//    final line, so exchanges from different threads on one channel take turns.
#include <poll.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cstring>

#include "items/modem/modem.h"
#include "platform/log.h"

namespace {

constexpr size_t kLineBufferSize = 2048;  // terminator included
constexpr int kMaxChannels = 16;
// A stream of stale bytes is not read forever before a new command.
constexpr int kMaxDiscardReads = 64;
// The most a new exchange waits for the late reply of a timed-out one: a
// modem that answers at all answers within this, and a silent one must not
// hold the screen for the next command's whole time-out.
constexpr long long kLateReplyWaitMs = 1000;

struct LineReader {
  int fd = -1;
  bool used = false;
  std::mutex exchange;  // held for a whole exchange on this descriptor
  char buf[kLineBufferSize];
  size_t start = 0;  // unread remainder: buf[start, start + len)
  size_t len = 0;
  bool owed = false;  // an exchange gave up before the final line of its reply
};

std::mutex g_table_lock;
LineReader g_readers[kMaxChannels];

LineReader* reader_for(int fd) {
  std::lock_guard<std::mutex> lock(g_table_lock);
  LineReader* free_slot = nullptr;
  for (auto& r : g_readers) {
    if (r.used && r.fd == fd) return &r;
    if (!r.used && free_slot == nullptr) free_slot = &r;
  }
  if (free_slot == nullptr) return nullptr;
  free_slot->used = true;
  free_slot->fd = fd;
  free_slot->start = free_slot->len = 0;
  free_slot->owed = false;
  return free_slot;
}

long long now_ms() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

bool is_eol(char c) { return c == '\r' || c == '\n'; }

void skip_line_ends(LineReader& r) {
  while (r.len > 0 && is_eol(r.buf[r.start])) {
    r.start++;
    r.len--;
  }
}

// A complete line at the start of the remainder, cut off and returned.
const char* take_line(LineReader& r) {
  char* p = r.buf + r.start;
  for (size_t i = 0; i < r.len; i++) {
    if (is_eol(p[i])) {
      p[i] = '\0';
      r.start += i + 1;
      r.len -= i + 1;
      return p;
    }
  }
  // The modem's prompt for more input ends without a line end.
  if (r.len == 2 && p[0] == '>' && p[1] == ' ') {
    p[2] = '\0';
    r.start += 2;
    r.len = 0;
    return p;
  }
  return nullptr;
}

enum class ReadEnd { kLine, kEof, kTimeout };

// The line reader. deadline_ms < 0: wait without limit.
ReadEnd next_line(LineReader& r, long long deadline_ms, const char** line) {
  *line = nullptr;
  if (r.len > 0) {
    skip_line_ends(r);
    if ((*line = take_line(r)) != nullptr) return ReadEnd::kLine;
  }
  if (r.len > 0 && r.start > 0) memmove(r.buf, r.buf + r.start, r.len);
  r.start = 0;
  for (;;) {
    if (r.len >= kLineBufferSize - 1) r.len = 0;  // a line too long for the buffer is dropped
    if (deadline_ms >= 0) {
      struct pollfd pfd = {r.fd, POLLIN, 0};
      long long left = deadline_ms - now_ms();
      int rc = poll(&pfd, 1, left > 0 ? static_cast<int>(left) : 0);
      if (rc < 0 && errno == EINTR) continue;
      if (rc < 0) return ReadEnd::kEof;
      if (rc == 0) return ReadEnd::kTimeout;
    }
    ssize_t n;
    do {
      n = read(r.fd, r.buf + r.len, kLineBufferSize - 1 - r.len);
    } while (n < 0 && errno == EINTR);
    if (n <= 0) return ReadEnd::kEof;
    r.len += static_cast<size_t>(n);
    r.buf[r.len] = '\0';
    skip_line_ends(r);
    if ((*line = take_line(r)) != nullptr) return ReadEnd::kLine;
    if (r.start > 0) {
      memmove(r.buf, r.buf + r.start, r.len);
      r.start = 0;
    }
  }
}

// After a time-out the modem may still answer. It answers the commands of a
// channel in order, so the late reply comes before the reply to the next
// command: read it up to its final line (until deadline_ms) first.
void drain_owed_reply(LineReader& r, const char* who, long long deadline_ms) {
  r.owed = false;
  for (;;) {
    const char* line;
    if (next_line(r, deadline_ms, &line) != ReadEnd::kLine) return;
    LOGD_AS(who, "mmitest [fd:%d] late reply dropped: %s\n", r.fd, line);
    if (strstr(line, "OK") != nullptr || strstr(line, "ERROR") != nullptr) return;
  }
}

// Drops the remainder of earlier replies and whatever already waits on fd.
// Line ends left over from the last reply are not worth a log line.
void discard_stale(LineReader& r, const char* who) {
  size_t dropped = 0;
  for (size_t i = 0; i < r.len; i++) dropped += is_eol(r.buf[r.start + i]) ? 0 : 1;
  r.start = r.len = 0;
  char scratch[512];
  for (int i = 0; i < kMaxDiscardReads; i++) {
    struct pollfd pfd = {r.fd, POLLIN, 0};
    if (poll(&pfd, 1, 0) <= 0 || !(pfd.revents & POLLIN)) break;
    ssize_t n = read(r.fd, scratch, sizeof scratch);
    if (n <= 0) break;
    for (ssize_t k = 0; k < n; k++) dropped += is_eol(scratch[k]) ? 0 : 1;
  }
  if (dropped > 0) LOGD_AS(who, "mmitest [fd:%d] dropped %d stale bytes\n", r.fd, static_cast<int>(dropped));
}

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

int exchange(bool tel, int fd, const char* command, char* reply, unsigned reply_size, int timeout_s) {
  const char* who = tel ? "tel_send_at" : "modem_send_at";
  if (timeout_s <= 0) timeout_s = kModemDefaultTimeout;
  const long long timeout_ms = static_cast<long long>(timeout_s) * 1000;
  LOGD_AS(who, "[fd:%d] >>>> at_cmd: %s\n", fd, command);
  int cmd_len = static_cast<int>(strlen(command));
  LineReader* r = fd >= 0 ? reader_for(fd) : nullptr;
  ssize_t written = -1;
  long long begin = 0;  // the exchange's own time-out counts from here
  if (r == nullptr) {
    errno = fd >= 0 ? EMFILE : EBADF;
  } else {
    r->exchange.lock();
    begin = now_ms();
    // Half the time-out at most, so that the reply itself keeps time to come.
    if (r->owed) drain_owed_reply(*r, who, now_ms() + std::min(kLateReplyWaitMs, timeout_ms / 2));
    discard_stale(*r, who);
    // A channel that takes no more output must not block the caller for ever.
    if (wait_fd(tel, fd, POLLOUT, timeout_ms) == 1) written = write(fd, command, static_cast<size_t>(cmd_len));
  }
  if (written != cmd_len) {
    if (tel) {
      LOGE_AS(who, "mmitest write err, ret=%d, cmd_len=%d" ERRNO_FMT "\n", static_cast<int>(written), cmd_len,
              ERRNO_ARGS);
    } else {
      LOGE_AS(who, "mmitest write err, ret=%d, cmd_len=%d\n" ERRNO_FMT "\n", static_cast<int>(written),
              cmd_len, ERRNO_ARGS);
    }
    if (r != nullptr) r->exchange.unlock();
    return -1;
  }
  std::lock_guard<std::mutex> hold(r->exchange, std::adopt_lock);
  (void)!write(fd, "\r", 1);

  // The wait for a late reply above is counted in this command's time-out.
  int ready = wait_fd(tel, fd, POLLIN, std::max(0LL, begin + timeout_ms - now_ms()));
  if (ready <= 0) {
    r->owed = true;
    if (ready == 0) LOGE_AS(who, "mmitest select time out\n");
    return -1;
  }
  // The rest of the reply gets one more time-out from its first data on.
  long long deadline = now_ms() + timeout_ms;
  unsigned stored = 0;
  bool overflowed = false;
  for (;;) {
    const char* line;
    ReadEnd end = next_line(*r, deadline, &line);
    if (end == ReadEnd::kTimeout) {
      r->owed = true;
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

}  // namespace

int modem_send_at(int fd, const char* command, char* reply, unsigned reply_size, int timeout_s) {
  if (command == nullptr) {
    LOGE("error param" ERRNO_FMT "\n", ERRNO_ARGS);
    return -1;
  }
  if (fd < 0) {
    int ch1 = modem::modem_channels[0].load();
    if (ch1 > 0) fd = ch1;
  }
  return exchange(false, fd, command, reply, reply_size, timeout_s);
}

int tel_send_at(int fd, const char* command, char* reply, unsigned reply_size, int timeout_s) {
  if (command == nullptr) {
    LOGE("error param\n");
    return -1;
  }
  return exchange(true, fd, command, reply, reply_size, timeout_s);
}

const char* read_at_line(int fd) {
  LineReader* r = fd >= 0 ? reader_for(fd) : nullptr;
  if (r == nullptr) return nullptr;
  std::lock_guard<std::mutex> hold(r->exchange);
  const char* line;
  return next_line(*r, -1, &line) == ReadEnd::kLine ? line : nullptr;
}

void at_channel_mark_owed(int fd) {
  LineReader* r = fd >= 0 ? reader_for(fd) : nullptr;
  if (r == nullptr) return;
  std::lock_guard<std::mutex> hold(r->exchange);
  r->owed = true;
}

void at_channel_forget(int fd) {
  std::lock_guard<std::mutex> lock(g_table_lock);
  for (auto& r : g_readers) {
    if (r.used && r.fd == fd) {
      // An exchange still running on fd finishes first.
      std::lock_guard<std::mutex> hold(r.exchange);
      r.used = false;
      r.fd = -1;
      r.start = r.len = 0;
      r.owed = false;
    }
  }
}
