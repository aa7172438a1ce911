// The supplicant transport: one request and its reply on a control socket,
// with events, stale replies and a cancel in the way; and the event text.
#include <gtest/gtest.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/wifi.h"

namespace {

// A connected datagram pair: the program's end and the supplicant's.
struct Pair {
  int program = -1, supplicant = -1;
  Pair() {
    int fds[2];
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0, fds), 0);
    program = fds[0];
    supplicant = fds[1];
  }
  ~Pair() {
    close(program);
    close(supplicant);
  }
  void say(const std::string& text) const { ASSERT_GE(send(supplicant, text.data(), text.size(), 0), 0); }
  std::string heard() const {
    char buf[256];
    ssize_t n = recv(supplicant, buf, sizeof buf, 0);
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
  }
};

int exchange(const Pair& p, std::string* reply, int timeout_ms, int cancel_fd = -1) {
  char buf[128];
  size_t len = sizeof buf;
  int r = wifi_ctrl_exchange(p.program, "IFNAME=wlan0 SCAN", buf, &len, timeout_ms, cancel_fd);
  if (r == 0) reply->assign(buf, len);
  return r;
}

// A supplicant that never replies but sends an event every 5 ms, of both
// forms, for far longer than the deadline: the request gives up at its one
// deadline, while the events still come.
TEST(WifiTransport, EventFloodDoesNotMoveTheDeadline) {
  Pair p;
  std::atomic<bool> flooding{true};
  std::thread flood([&] {
    for (int i = 0; i < 600 && flooding.load(); i++) {
      p.say(i % 2 ? "<3>CTRL-EVENT-BSS-ADDED 1 00:11:22:33:44:55"
                  : "IFNAME=wlan0 <2>CTRL-EVENT-STATE-CHANGE");
      usleep(5000);
    }
    flooding = false;
  });
  std::string reply;
  errno = 0;
  int r = exchange(p, &reply, 200);
  bool still_flooding = flooding.exchange(false);
  flood.join();
  EXPECT_EQ(r, -2);
  EXPECT_EQ(errno, ETIMEDOUT);
  EXPECT_TRUE(still_flooding) << "the wait lasted as long as the flood (3 s), not its 200 ms";
}

// What reaches the request connection before and after the request, and the
// reply the request takes.
TEST(WifiTransport, ReplyIsTheFirstDatagramOfThisRequestThatIsNoEvent) {
  struct Case {
    const char* name;
    std::vector<std::string> before, after;
    std::string reply;
  };
  const Case cases[] = {
      {"plain", {}, {"OK\n"}, "OK\n"},
      {"events skipped", {}, {"<3>CTRL-EVENT-SCAN-STARTED ", "IFNAME=wlan0 <3>CTRL-EVENT-X", "OK\n"}, "OK\n"},
      {"late reply of an earlier request dropped", {"FAIL-BUSY\n", "<3>EV"}, {"OK\n"}, "OK\n"},
      {"IFNAME without a space is a reply", {}, {"IFNAME=wlan0"}, "IFNAME=wlan0"},
      {"empty reply", {}, {""}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Pair p;
    for (const std::string& d : c.before) p.say(d);
    std::thread peer([&] {
      EXPECT_EQ(p.heard(), "IFNAME=wlan0 SCAN");
      for (const std::string& d : c.after) p.say(d);
    });
    std::string reply;
    EXPECT_EQ(exchange(p, &reply, 2000), 0);
    peer.join();
    EXPECT_EQ(reply, c.reply);
  }
}

// Closing the connection ends a request that waits for its reply.
TEST(WifiTransport, CancelEndsTheWait) {
  Pair p;
  int cancel = eventfd(0, EFD_CLOEXEC);
  ASSERT_GE(cancel, 0);
  std::thread closer([&] {
    EXPECT_EQ(p.heard(), "IFNAME=wlan0 SCAN");
    uint64_t one = 1;
    EXPECT_EQ(write(cancel, &one, sizeof one), static_cast<ssize_t>(sizeof one));
  });
  std::string reply;
  errno = 0;
  EXPECT_EQ(exchange(p, &reply, 60000, cancel), -1);
  EXPECT_EQ(errno, ECANCELED);
  closer.join();
  close(cancel);
}

TEST(WifiEventText, PrefixesStrippedAndCut) {
  struct Case {
    const char* name;
    std::string raw;
    size_t len;
    std::string text;
  };
  const Case cases[] = {
      {"priority", "<3>CTRL-EVENT-SCAN-RESULTS ", 128, "CTRL-EVENT-SCAN-RESULTS "},
      {"interface and priority", "IFNAME=wlan0 <2>CTRL-EVENT-TERMINATING ", 128, "CTRL-EVENT-TERMINATING "},
      {"interface without a space", "IFNAME=wlan0", 128, ""},
      {"no closing bracket", "<3CTRL", 128, "<3CTRL"},
      {"cut to the buffer", "<3>0123456789", 5, "0123"},
      {"bytes after a zero kept to the cut", std::string("<1>A\0B", 6), 128, std::string("A\0B", 3)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    char buf[128];
    memset(buf, 'x', sizeof buf);
    int n = wifi_event_text(c.raw.data(), c.raw.size(), buf, c.len);
    ASSERT_GE(n, 0);
    EXPECT_EQ(std::string(buf, static_cast<size_t>(n)), c.text);
    EXPECT_EQ(buf[n], '\0');
  }
  char buf[128];
  int n = wifi_event_text(nullptr, 0, buf, sizeof buf);
  EXPECT_STREQ(buf, "CTRL-EVENT-TERMINATING - connection closed");
  EXPECT_EQ(n, static_cast<int>(strlen(buf)));
}

}  // namespace
