/*
 * Carries commands to the Wi-Fi supplicant and events back from it over two Unix datagram sockets,
 * and hands driver and supplicant start and stop to the platform object. Connecting prepares both
 * sockets and an eventfd before it takes the locks, then swaps them into g_conn. Commands and
 * event waits copy the descriptors out under `mutex` and block without holding it. Closing makes
 * the eventfd readable, which ends both kinds of wait, and closes the descriptors once they are
 * out of use. Where both locks are held, request_mutex is taken first.
 */
#include "platform/wifi.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "platform/paths.h"
#include "platform/platform.h"

namespace {

constexpr int kReplyTimeoutMs = 10000;
constexpr int kAttachTimeoutMs = 2000;
constexpr size_t kDatagramMax = 4096;
constexpr const char* kClosedEvent = "CTRL-EVENT-TERMINATING - connection closed";

// The two connections. The request connection is used by one command at a
// time (request_mutex); the event connection by waiters counted in `waiters`,
// which closing wakes through `wake_fd` and waits out before it closes.
struct Connection {
  std::mutex mutex;
  std::condition_variable idle;
  std::mutex request_mutex;
  int ctrl_fd = -1;
  int event_fd = -1;
  // An eventfd that is written but not read back, so once signalled it stays readable and wakes
  // all waits that poll it, including one that starts just before the close.
  int wake_fd = -1;
  int waiters = 0;
};
Connection g_conn;

void close_fd(int* fd) {
  if (*fd >= 0) ::close(*fd);
  *fd = -1;
}

// A datagram socket bound to an address of its own (the kernel picks an
// abstract one) and connected to the supplicant's socket.
int open_ctrl_socket(const std::string& server) {
  struct sockaddr_un addr {};
  addr.sun_family = AF_UNIX;
  // The >= keeps room for the terminator: with a 108-byte sun_path, 107 characters fit and 108 are
  // refused.
  if (server.size() >= sizeof addr.sun_path) {
    errno = ENAMETOOLONG;
    return -1;
  }
  int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sa_family_t family = AF_UNIX;
  // Passing just the family as the address is what asks the kernel to pick one; an unbound
  // datagram socket would give the supplicant nowhere to send its reply.
  if (bind(fd, reinterpret_cast<struct sockaddr*>(&family), sizeof family) != 0) {
    // close may overwrite errno, so the cause of the failure is kept across it.
    int saved = errno;
    ::close(fd);
    errno = saved;
    return -1;
  }
  memcpy(addr.sun_path, server.c_str(), server.size() + 1);
  if (connect(fd, reinterpret_cast<struct sockaddr*>(&addr), sizeof addr) != 0) {
    int saved = errno;
    ::close(fd);
    errno = saved;
    return -1;
  }
  return fd;
}

// "<N>..." or "IFNAME=<interface> <N>...": an event, not a reply.
bool is_event(const char* data, size_t n) {
  size_t at = 0;
  if (n >= 7 && memcmp(data, "IFNAME=", 7) == 0) {
    const void* space = memchr(data, ' ', n);
    if (space == nullptr) return false;
    // For "IFNAME=wlan0 <3>..." the space is at 12, so the '<' is looked for at 13.
    at = static_cast<size_t>(static_cast<const char*>(space) - data) + 1;
  }
  return at < n && data[at] == '<';
}

}  // namespace

int wifi_ctrl_exchange(int fd, const char* command, char* reply, size_t* reply_len, int timeout_ms,
                       int cancel_fd) {
  // A reply that came after an earlier request had given up on it must not
  // pass for this one's.
  char stale[kDatagramMax];
  while (recv(fd, stale, sizeof stale, MSG_DONTWAIT) >= 0) {
  }
  if (send(fd, command, strlen(command), MSG_NOSIGNAL) < 0) return -1;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // A negative timeout would make poll wait forever; 0 still picks up a datagram that has
    // already arrived.
    if (left.count() < 0) left = std::chrono::milliseconds(0);
    struct pollfd p[2] = {{fd, POLLIN, 0}, {cancel_fd, POLLIN, 0}};
    int r = poll(p, cancel_fd >= 0 ? 2 : 1, static_cast<int>(left.count()));
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return -1;
    if (r == 0) {
      errno = ETIMEDOUT;
      return -2;
    }
    // Checked before the reply, so a close wins even when both are ready.
    if (cancel_fd >= 0 && (p[1].revents & POLLIN) != 0) {
      errno = ECANCELED;
      return -1;
    }
    // *reply_len stays the buffer's capacity until a reply is accepted, so a skipped event does
    // not shrink the next read. A longer datagram is cut to that size.
    ssize_t n = recv(fd, reply, *reply_len, MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
    if (n < 0) return -1;
    // An unsolicited event on the request connection: the deadline stays.
    if (is_event(reply, static_cast<size_t>(n))) continue;
    *reply_len = static_cast<size_t>(n);
    return 0;
  }
}

int wifi_event_text(const char* raw, size_t n, char* buf, size_t len) {
  if (buf == nullptr || len == 0) return 0;
  std::string text = raw != nullptr ? std::string(raw, n) : std::string(kClosedEvent);
  // "IFNAME=wlan0 <3>CTRL-EVENT-..." -> "CTRL-EVENT-..."
  if (text.rfind("IFNAME=", 0) == 0) {
    size_t space = text.find(' ');
    // The interface prefix goes first because the priority follows it: dropping 13 characters of
    // "IFNAME=wlan0 <3>CTRL" leaves "<3>CTRL", and the next step leaves "CTRL". A prefix with no
    // space after it leaves an empty text.
    text.erase(0, space == std::string::npos ? text.size() : space + 1);
  }
  if (!text.empty() && text[0] == '<') {
    size_t close = text.find('>');
    if (close != std::string::npos) text.erase(0, close + 1);
  }
  // With len 8, a 20-character text gives 7 characters, the terminator in buf[7] and a result of
  // 7.
  size_t k = std::min(text.size(), len - 1);
  memcpy(buf, text.data(), k);
  buf[k] = '\0';
  return static_cast<int>(k);
}

int is_wifi_driver_loaded() { return ft::platform().wifi_driver_loaded(); }
int wifi_load_driver() { return ft::platform().wifi_driver_load(); }
int wifi_unload_driver() { return ft::platform().wifi_driver_unload(); }
int wifi_start_supplicant(int p2p) { return ft::platform().wifi_supplicant_start(p2p); }
int wifi_stop_supplicant(int /*p2p*/) { return ft::platform().wifi_supplicant_stop(); }

int wifi_connect_to_supplicant() {
  std::string server = ft::map_path(std::string(kWifiCtrlDir) + kWifiInterface);
  int ctrl = open_ctrl_socket(server);
  if (ctrl < 0) return -1;
  int events = open_ctrl_socket(server);
  if (events < 0) {
    int saved = errno;
    ::close(ctrl);
    errno = saved;
    return -1;
  }
  char reply[16];
  size_t len = sizeof reply;
  // Sent on the event socket itself, since the supplicant delivers events to the address that
  // attached.
  int r = wifi_ctrl_exchange(events, "ATTACH", reply, &len, kAttachTimeoutMs, -1);
  int wake = r == 0 && len >= 2 && memcmp(reply, "OK", 2) == 0 ? eventfd(0, EFD_CLOEXEC) : -1;
  if (wake < 0) {
    // An answer other than OK sets no errno, so it is reported as ECONNREFUSED; a failed exchange
    // keeps its own, such as ETIMEDOUT.
    int saved = r == 0 ? ECONNREFUSED : errno;
    ::close(ctrl);
    ::close(events);
    errno = saved;
    return -1;
  }
  // Waits until a running command has finished with the old ctrl_fd.
  std::lock_guard<std::mutex> request_lock(g_conn.request_mutex);
  std::lock_guard<std::mutex> lock(g_conn.mutex);
  close_fd(&g_conn.ctrl_fd);
  close_fd(&g_conn.event_fd);
  close_fd(&g_conn.wake_fd);
  g_conn.ctrl_fd = ctrl;
  g_conn.event_fd = events;
  g_conn.wake_fd = wake;
  return 0;
}

void wifi_close_supplicant_connection() {
  // The wake first: it also ends a request that is waiting for its reply,
  // which holds the request lock.
  {
    std::lock_guard<std::mutex> lock(g_conn.mutex);
    if (g_conn.wake_fd >= 0) {
      uint64_t one = 1;
      (void)!::write(g_conn.wake_fd, &one, sizeof one);
    }
  }
  std::lock_guard<std::mutex> request_lock(g_conn.request_mutex);
  std::unique_lock<std::mutex> lock(g_conn.mutex);
  // The wait releases `mutex`, which a leaving waiter needs to count itself out.
  g_conn.idle.wait(lock, [] { return g_conn.waiters == 0; });
  // MSG_DONTWAIT keeps a full queue at the supplicant from blocking the close.
  if (g_conn.event_fd >= 0) (void)!send(g_conn.event_fd, "DETACH", 6, MSG_NOSIGNAL | MSG_DONTWAIT);
  close_fd(&g_conn.ctrl_fd);
  close_fd(&g_conn.event_fd);
  close_fd(&g_conn.wake_fd);
}

int wifi_wait_for_event(char* buf, size_t len) {
  if (buf == nullptr || len == 0) return 0;
  char raw[kDatagramMax];
  ssize_t n = -1;
  {
    std::unique_lock<std::mutex> lock(g_conn.mutex);
    int events = g_conn.event_fd, wake = g_conn.wake_fd;
    if (events >= 0) {
      // Counted under the same lock that read the descriptors, so a close cannot slip in between
      // and close them before the poll.
      g_conn.waiters++;
      lock.unlock();
      struct pollfd p[2] = {{events, POLLIN, 0}, {wake, POLLIN, 0}};
      int r;
      do {
        r = poll(p, 2, -1);
      } while (r < 0 && errno == EINTR);
      // A wake takes precedence over a pending event; n then stays -1, which becomes the
      // terminating event below.
      if (r > 0 && (p[1].revents & POLLIN) == 0 && (p[0].revents & POLLIN) != 0)
        n = recv(events, raw, sizeof raw - 1, 0);
      lock.lock();
      if (--g_conn.waiters == 0) g_conn.idle.notify_all();
    }
  }
  return wifi_event_text(n > 0 ? raw : nullptr, n > 0 ? static_cast<size_t>(n) : 0, buf, len);
}

int wifi_command(const char* command, char* reply, size_t* reply_len) {
  if (command == nullptr || reply == nullptr || reply_len == nullptr) {
    errno = EINVAL;
    return -1;
  }
  std::lock_guard<std::mutex> request_lock(g_conn.request_mutex);
  int fd, wake;
  {
    // Held just for the copy: a close needs this lock to signal wake_fd while the exchange is
    // still waiting.
    std::lock_guard<std::mutex> lock(g_conn.mutex);
    fd = g_conn.ctrl_fd;
    wake = g_conn.wake_fd;
  }
  if (fd < 0) {
    errno = ENOTCONN;
    return -1;
  }
  return wifi_ctrl_exchange(fd, command, reply, reply_len, kReplyTimeoutMs, wake);
}
