// What a supplicant sends on its control socket, through the program's real
// connection (wifi_connect_to_supplicant on a socket in a tree in memory):
// as the first byte picks, datagrams waiting before a request and coming
// after it, through wifi_command and its exchange; or events through
// wifi_wait_for_event.
//
// Input: a mode byte, then datagrams, each a length byte and that many bytes.
#include <sys/socket.h>
#include <sys/un.h>

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/wifi.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

constexpr size_t kMaxDatagrams = 8;  // within the socket's queue
constexpr size_t kReplyBytes = 64;

bool is_event(const std::string& d) {
  size_t at = 0;
  if (d.rfind("IFNAME=", 0) == 0) {
    size_t space = d.find(' ');
    if (space == std::string::npos) return false;
    at = space + 1;
  }
  return at < d.size() && d[at] == '<';
}

// The supplicant: a datagram socket at the path the program connects to, and
// a thread that answers "ATTACH" and, to every other request, sends the
// datagrams the current input has for after it.
class Supplicant {
 public:
  Supplicant() : tree_({"/data/misc/wifi/sockets"}) {
    std::string path = tree_.host((std::string(kWifiCtrlDir) + kWifiInterface).c_str());
    fd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    struct sockaddr_un addr {};
    addr.sun_family = AF_UNIX;
    if (fd_ < 0 || path.size() >= sizeof addr.sun_path) abort();
    memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    if (bind(fd_, reinterpret_cast<struct sockaddr*>(&addr), sizeof addr) != 0) abort();
    std::thread([this] { serve(); }).detach();
    if (wifi_connect_to_supplicant() != 0) abort();
    // The request connection's address, learnt from a first request.
    std::vector<std::string> ok = {"OK"};
    if (command("PING", ok) != 0) abort();
  }

  // wifi_command with `after` sent once the request has come.
  int command(const char* text, const std::vector<std::string>& after, std::string* reply = nullptr) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      after_ = after;
    }
    char buf[kReplyBytes];
    size_t len = sizeof buf;
    int r = wifi_command(text, buf, &len);
    if (r == 0 && reply != nullptr) reply->assign(buf, len);
    return r;
  }

  void to_requests(const std::string& d) {
    std::lock_guard<std::mutex> lock(mutex_);
    send_to(ctrl_, ctrl_len_, d);
  }
  bool to_events(const std::string& d) { return send_to(events_, events_len_, d); }

 private:
  bool send_to(const struct sockaddr_un& a, socklen_t n, const std::string& d) {
    return sendto(fd_, d.data(), d.size(), MSG_DONTWAIT, reinterpret_cast<const struct sockaddr*>(&a), n) >=
           0;
  }

  void serve() {
    char buf[4096];
    for (;;) {
      struct sockaddr_un from {};
      socklen_t from_len = sizeof from;
      ssize_t n = recvfrom(fd_, buf, sizeof buf, 0, reinterpret_cast<struct sockaddr*>(&from), &from_len);
      if (n < 0) continue;
      std::string request(buf, static_cast<size_t>(n));
      if (request == "ATTACH") {
        events_ = from;
        events_len_ = from_len;
        send_to(from, from_len, "OK\n");
        continue;
      }
      if (request == "DETACH") continue;
      std::lock_guard<std::mutex> lock(mutex_);
      ctrl_ = from;
      ctrl_len_ = from_len;
      for (const std::string& d : after_) send_to(from, from_len, d);
    }
  }

  fuzz::MemTree tree_;
  int fd_ = -1;
  struct sockaddr_un ctrl_ {
  }, events_{};
  socklen_t ctrl_len_ = 0, events_len_ = 0;
  std::mutex mutex_;
  std::vector<std::string> after_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Supplicant* supplicant = new Supplicant;
  if (size == 0) return 0;
  uint8_t mode = data[0];
  std::vector<std::string> grams;
  for (size_t i = 1; i < size && grams.size() < kMaxDatagrams;) {
    size_t len = data[i++];
    if (len > size - i) len = size - i;
    grams.emplace_back(reinterpret_cast<const char*>(data + i), len);
    i += len;
  }

  if ((mode & 1) == 0) {
    // Events: each handed over without its prefixes, cut to the buffer and
    // terminated.
    size_t buf_len = 1 + (mode >> 1) % 128;
    char buf[129];
    for (const std::string& g : grams) {
      if (!supplicant->to_events(g)) continue;
      memset(buf, 0x55, sizeof buf);
      int n = wifi_wait_for_event(buf, buf_len);
      if (n < 0 || static_cast<size_t>(n) >= buf_len || buf[n] != '\0') __builtin_trap();
    }
    return 0;
  }

  // A request: the first `stale` datagrams wait before it (late replies of
  // an earlier request), the rest come after it, ended by a reply so that the
  // request never waits out its deadline. The reply taken is the first
  // datagram after the request that is not an event.
  size_t stale = (mode >> 1) % (grams.size() + 1);
  std::vector<std::string> after(grams.begin() + static_cast<long>(stale), grams.end());
  after.push_back("END\n");
  // What the program receives of each: its first kReplyBytes.
  std::string expected;
  for (const std::string& g : after) {
    if (!is_event(g.substr(0, kReplyBytes))) {
      expected = g.substr(0, kReplyBytes);
      break;
    }
  }
  for (size_t i = 0; i < stale; i++) supplicant->to_requests(grams[i]);
  std::string reply;
  if (supplicant->command("SCAN", after, &reply) != 0) __builtin_trap();
  if (reply != expected) __builtin_trap();
  return 0;
}
