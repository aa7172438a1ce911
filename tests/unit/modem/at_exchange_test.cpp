// The AT exchange and the line reader over a socket pair, with a small fake
// modem on the other end.
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "items/modem/modem.h"
#include "platform/platform.h"

namespace {

struct Chunk {
  int delay_ms;
  std::string bytes;
};
using Responder = std::function<std::vector<Chunk>(const std::string& cmd)>;

// Reads commands (up to CR) from its end and answers each with the chunks the
// responder gives, in order.
class FakeModem {
 public:
  explicit FakeModem(Responder r) : respond_(std::move(r)) {
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds_), 0);
    channel_.reset(fds_[0]);
    thread_ = std::thread([this] { run(); });
  }
  ~FakeModem() {
    shutdown(fds_[1], SHUT_RDWR);
    thread_.join();
    close(fds_[1]);
  }
  AtChannel& channel() { return channel_; }
  int commands() const { return commands_; }

 private:
  void run() {
    std::string cmd;
    char c;
    while (read(fds_[1], &c, 1) == 1) {
      if (c != '\r') {
        cmd += c;
        continue;
      }
      commands_++;
      for (const Chunk& ch : respond_(cmd)) {
        if (ch.delay_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ch.delay_ms));
        (void)!write(fds_[1], ch.bytes.data(), ch.bytes.size());
      }
      cmd.clear();
    }
  }
  int fds_[2] = {-1, -1};
  AtChannel channel_;  // owns fds_[0]
  Responder respond_;
  std::thread thread_;
  std::atomic<int> commands_{0};
};

Responder fixed(std::vector<Chunk> chunks) {
  return [chunks](const std::string&) { return chunks; };
}

struct ExchangeCase {
  const char* name;
  std::vector<Chunk> reply;
  unsigned reply_size;
  int want_rc;
  const char* want_text;  // the bytes stored, compared over strlen(want_text)
};

class Exchange : public ::testing::TestWithParam<ExchangeCase> {};

TEST_P(Exchange, StoresTheAnswerLinesAndReturnsByTheFinalLine) {
  const ExchangeCase& c = GetParam();
  FakeModem modem(fixed(c.reply));
  char reply[1024];
  memset(reply, 0, sizeof reply);
  int rc = modem_send_at(&modem.channel(), "AT+TEST", reply, c.reply_size, 2);
  EXPECT_EQ(rc, c.want_rc);
  EXPECT_EQ(std::string(reply, strlen(c.want_text)), c.want_text);
  if (c.want_rc >= 0) {
    EXPECT_EQ(reply[c.want_rc], '\0') << "nothing stored past the count";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Replies, Exchange,
    ::testing::Values(
        ExchangeCase{"three_lines", {{0, "\r\nABC\r\n\r\nDEF\r\n\r\nOK\r\n"}}, 1023, 6, "ABCDEF"},
        ExchangeCase{"error_with_code", {{0, "\r\nABC\r\n\r\n+CME ERROR: 10\r\n"}}, 1023, -1, "ABC"},
        ExchangeCase{"ok_tested_before_error", {{0, "\r\nABC\r\n\r\nERROR OK\r\n"}}, 1023, 3, "ABC"},
        ExchangeCase{"reply_size_zero_keeps_nothing", {{0, "\r\nABC\r\nOK\r\n"}}, 0, 0, ""},
        ExchangeCase{"overflow_at_first_line_that_does_not_fit",
                     {{0, "\r\nABC\r\n\r\nDEF\r\n\r\nGH\r\n\r\nOK\r\n"}}, 5, -1, "ABC"},
        ExchangeCase{"exact_fit", {{0, "\r\nABC\r\n\r\nDE\r\nOK\r\n"}}, 5, 5, "ABCDE"},
        ExchangeCase{"echo_is_part_of_the_reply", {{0, "AT+TEST\r\r\nV1\r\n\r\nOK\r\n"}}, 1023, 9, "AT+TESTV1"},
        ExchangeCase{"split_reads_empty_lines_and_prompt",
                     {{0, "\r"}, {30, "\n\r\n\r\nA"}, {30, "BC\r"}, {30, "\n> "}, {30, "\r\nOK\r\n"}},
                     1023,
                     5,
                     "ABC> "}),
    [](const auto& tc) { return std::string(tc.param.name); });

TEST(ExchangeFailures, SilentModemTimesOut) {
  FakeModem modem(fixed({}));
  EXPECT_EQ(tel_send_at(modem.channel(), "AT", nullptr, 0, 1), -1);
  EXPECT_EQ(modem.commands(), 1);
}

TEST(ExchangeTimeout, ZeroOrLessMeansFiveSeconds) {
  FakeModem modem(fixed({{2500, "\r\nOK\r\n"}}));
  EXPECT_EQ(tel_send_at(modem.channel(), "AT", nullptr, 0, 0), 0);
  EXPECT_EQ(modem_send_at(&modem.channel(), "AT", nullptr, 0, -3), 0);
}

TEST(ExchangeFailures, ReplyThatStopsHalfWayIsBoundedToo) {
  FakeModem modem(fixed({{0, "\r\nhalf a li"}}));
  char reply[64];
  EXPECT_EQ(modem_send_at(&modem.channel(), "AT+CGMR", reply, sizeof reply, 1), -1);
}

TEST(ExchangeFailures, NullCommandAndDeadChannel) {
  AtChannel closed;
  EXPECT_EQ(modem_send_at(nullptr, nullptr, nullptr, 0, 1), -1);
  EXPECT_EQ(tel_send_at(closed, nullptr, nullptr, 0, 1), -1);
  // No channel open (AT channel 1 not opened in this process): the write fails.
  EXPECT_EQ(modem_send_at(nullptr, "AT", nullptr, 0, 1), -1);
  EXPECT_EQ(tel_send_at(closed, "AT", nullptr, 0, 1), -1);
  // A channel whose other end is gone (a socket here, so no SIGPIPE please).
  signal(SIGPIPE, SIG_IGN);
  int fds[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
  close(fds[1]);
  AtChannel dead(fds[0]);
  EXPECT_EQ(tel_send_at(dead, "AT", nullptr, 0, 1), -1);
}

// A reply that comes after its exchange gave up must not be read by the next
// exchange on the channel.
TEST(ExchangeSeparation, LateReplyIsNotTakenForTheNextOne) {
  FakeModem modem([](const std::string& cmd) -> std::vector<Chunk> {
    if (cmd == "AT+SLOW") return {{1500, "\r\nSLOW ANSWER\r\n\r\nOK\r\n"}};
    return {{0, "\r\n" + cmd + " ANSWER\r\n\r\nOK\r\n"}};
  });
  char reply[128];
  EXPECT_EQ(modem_send_at(&modem.channel(), "AT+SLOW", reply, sizeof reply - 1, 1), -1);
  int n = modem_send_at(&modem.channel(), "AT+NEXT", reply, sizeof reply - 1, 2);
  ASSERT_GE(n, 0);
  reply[n] = '\0';
  EXPECT_STREQ(reply, "AT+NEXT ANSWER");
}

// A command left unanswered must not make the next one wait for its late
// reply for the next command's whole time-out: the call test's "AT+SFUN=4"
// (100 s) after a silent "AT+SFUN=2" froze the screen for 105 s.
TEST(ExchangeSeparation, NoLateReplyWaitsOnlyABoundedWhile) {
  FakeModem modem([](const std::string& cmd) -> std::vector<Chunk> {
    if (cmd == "AT+SFUN=2") return {};
    return {{0, "\r\nOK\r\n"}};
  });
  EXPECT_EQ(tel_send_at(modem.channel(), "AT+SFUN=2", nullptr, 0, 1), -1);
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(tel_send_at(modem.channel(), "AT+SFUN=4", nullptr, 0, 100), 0);
  auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_LT(waited, std::chrono::seconds(5)) << "a hang, not a speed figure: the bound is about 1 s";
  EXPECT_EQ(modem.commands(), 2);
}

TEST(ExchangeSeparation, OverflowedReplyIsReadToItsEnd) {
  FakeModem modem([](const std::string& cmd) -> std::vector<Chunk> {
    if (cmd == "AT+BIG") return {{0, "\r\n0123456789\r\n"}, {50, "\r\nMORE\r\n\r\nOK\r\n"}};
    return {{0, "\r\nSMALL\r\n\r\nOK\r\n"}};
  });
  char reply[8];
  EXPECT_EQ(modem_send_at(&modem.channel(), "AT+BIG", reply, 4, 2), -1);
  int n = modem_send_at(&modem.channel(), "AT+SMALL", reply, sizeof reply - 1, 2);
  ASSERT_EQ(n, 5);
  reply[n] = '\0';
  EXPECT_STREQ(reply, "SMALL");
}

TEST(ExchangeSeparation, ThreadsOnOneChannelEachGetTheirOwnReply) {
  FakeModem modem([](const std::string& cmd) -> std::vector<Chunk> {
    return {{0, "\r\nR:"}, {1, cmd + "\r\n"}, {0, "\r\nOK\r\n"}};
  });
  std::atomic<int> wrong{0};
  auto worker = [&](char tag) {
    for (int i = 0; i < 30; i++) {
      std::string cmd = std::string("AT+") + tag + std::to_string(i);
      char reply[64];
      int n = modem_send_at(&modem.channel(), cmd.c_str(), reply, sizeof reply - 1, 2);
      if (n < 0 || std::string(reply, static_cast<size_t>(n)) != "R:" + cmd) wrong++;
    }
  };
  std::thread a(worker, 'A'), b(worker, 'B');
  a.join();
  b.join();
  EXPECT_EQ(wrong.load(), 0);
}

// ---- the line reader on its own ----

class LineReaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds_), 0);
    channel_.reset(fds_[0]);
  }
  void TearDown() override {
    if (fds_[1] >= 0) close(fds_[1]);
  }
  void send(const std::string& s) { ASSERT_EQ(write(fds_[1], s.data(), s.size()), static_cast<ssize_t>(s.size())); }
  std::string next() {
    const char* l = channel_.read_line();
    return l ? l : "<none>";
  }
  int fds_[2] = {-1, -1};
  AtChannel channel_;  // owns fds_[0]
};

TEST_F(LineReaderTest, EmptyLinesSkippedAndSplitLineReturnedWhole) {
  std::thread writer([this] {
    send("\r\n\r\nHEL");
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    send("LO\r\nNEXT\n");
  });
  EXPECT_EQ(next(), "HELLO");
  writer.join();
  EXPECT_EQ(next(), "NEXT");
}

TEST_F(LineReaderTest, PromptCountsAsALineAndEndOfFileGivesNothing) {
  send("> ");
  EXPECT_EQ(next(), "> ");
  send("A\rB\nC");
  EXPECT_EQ(next(), "A");
  EXPECT_EQ(next(), "B");
  close(fds_[1]);
  fds_[1] = -1;
  EXPECT_EQ(next(), "<none>") << "a line cut off by the end of the stream is not returned";
}

TEST_F(LineReaderTest, OverlongLineIsDroppedAndReadingGoesOn) {
  std::thread writer([this] {
    send(std::string(2047, 'x'));
    send("tail\r\nGOOD\r\n");
  });
  EXPECT_EQ(next(), "tail");
  EXPECT_EQ(next(), "GOOD");
  writer.join();
}

// ---- the channel owns its descriptor and its reader ----

// Records the descriptors closed through the platform layer (as the virtual
// phone's backend, which keeps a table of its devices' descriptors, needs).
class ClosingPlatform : public ft::Platform {
 public:
  int close(int fd) override {
    closed.push_back(fd);
    return ft::Platform::close(fd);
  }
  std::vector<int> closed;
};

TEST(ChannelOwnership, ClosedThroughThePlatformOnResetAndAtItsEnd) {
  ClosingPlatform platform;
  ft::set_platform(&platform);
  int a[2], b[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, a), 0);
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, b), 0);
  {
    AtChannel channel(a[0]);
    channel.reset(b[0]);
    EXPECT_EQ(platform.closed, std::vector<int>{a[0]});
    channel.reset(b[0]);  // the descriptor it holds already stays open
    EXPECT_EQ(platform.closed, std::vector<int>{a[0]});
  }
  EXPECT_EQ(platform.closed, (std::vector<int>{a[0], b[0]}));
  EXPECT_EQ(fcntl(b[0], F_GETFD), -1) << "closed, not only forgotten";
  close(a[1]);
  close(b[1]);
  ft::set_platform(nullptr);
}

// What one descriptor left in the reader (a line not yet read) is gone with
// it: the next descriptor, which the kernel gives the same number, starts
// clean.
TEST(ChannelOwnership, NothingOfAClosedDescriptorReachesTheNextOne) {
  int first[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, first), 0);
  AtChannel channel(first[0]);
  ASSERT_EQ(write(first[1], "ONE\r\nLEFT OVER\r\n", 16), 16);
  ASSERT_STREQ(channel.read_line(), "ONE");
  const int number = first[0];
  channel.close();
  close(first[1]);

  int second[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, second), 0);
  channel.reset(second[0]);
  EXPECT_EQ(second[0], number) << "the kernel handed out another number: the case is weaker";
  ASSERT_EQ(write(second[1], "FRESH\r\n", 7), 7);
  EXPECT_STREQ(channel.read_line(), "FRESH");
  close(second[1]);
}

}  // namespace
