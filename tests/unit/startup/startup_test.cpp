/*
 * Checks how startup reads the modem word from /proc/cmdline and how the wait for the modem ends.
 * The parser runs on the test's own thread against a prepared file, so its log lines can be
 * checked without waiting. The modem wait blocks, so two tests run it on a second thread and steer
 * it with phone commands, sending each one only after the log shows that the previous step was
 * reached. All of them share a log cursor that moves forward only.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "app/startup.h"
#include "tests/unit/in_process_phone.h"

namespace {

class StartupTest : public InProcessPhoneTest {
 protected:
  // Each match moves the cursor just past it, so successive calls also check order: a match at
  // index 4 makes the next search start at 5. A miss leaves the cursor where it was.
  bool logged(const std::string& text, int timeout_ms = 5000) {
    int i = phone_.log().wait_for(text, cursor_, timeout_ms);
    if (i < 0) return false;
    cursor_ = static_cast<size_t>(i) + 1;
    return true;
  }

  size_t cursor_ = 0;
};

// A waiting thread that a failed assertion leaves behind must not end the
// test process; it is given up instead.
struct Waiter {
  std::thread t;
  ~Waiter() {
    if (t.joinable()) t.detach();
  }
};

struct CmdlineCase {
  const char* name;
  const char* content;  // nullptr: no /proc/cmdline at all
  int expected;
  const char* log;
};

class CmdlineTest : public StartupTest, public ::testing::WithParamInterface<CmdlineCase> {};

TEST_P(CmdlineTest, ModemWaitOnlyForShutdown) {
  const CmdlineCase& c = GetParam();
  if (c.content == nullptr) {
    phone_.remove("/proc/cmdline");
  } else {
    phone_.write_file("/proc/cmdline", c.content);
  }
  EXPECT_EQ(factrory_parse_cmdline(), c.expected);
  EXPECT_TRUE(logged(c.log, 0)) << c.log;
}

// The value ends at a space or line end, and must equal shutdown in full: "shutdownx" has length 9
// and gives 0, while "modem= shutdown" has length 0.
INSTANTIATE_TEST_SUITE_P(
    Cases, CmdlineTest,
    ::testing::Values(
        CmdlineCase{"shutdown_then_more_words", "console=ttyS1 modem=shutdown androidboot.mode=factory", 1,
                    "factrory_parse_cmdline: cmdline len = 8, str=shutdown"},
        CmdlineCase{"shutdown_last_word", "console=ttyS1 modem=shutdown", 1, "cmdline len = 8, str=shutdown"},
        CmdlineCase{"shutdown_before_line_end", "quiet modem=shutdown\n", 1, "cmdline len = 8, str=shutdown"},
        CmdlineCase{"longer_value", "modem=shutdownx quiet", 0, "cmdline len = 9, str=shutdownx"},
        CmdlineCase{"other_value", "modem=normal", 0, "cmdline len = 6, str=normal"},
        CmdlineCase{"empty_value", "modem= shutdown", 0, "cmdline len = 0, str="},
        CmdlineCase{"no_modem_word", "console=ttyS1 quiet", 0, "cmdline 'modem=' is not exist"},
        CmdlineCase{"empty_file", "", 0, "cmdline modem=NULL"},
        CmdlineCase{"no_file", nullptr, 0, "/proc/cmdline open error"}),
    [](const ::testing::TestParamInfo<CmdlineCase>& tc) { return std::string(tc.param.name); });

TEST_F(StartupTest, ModemAliveInsideLongerTextEndsTheWait) {
  std::atomic<bool> done{false};
  Waiter w{std::thread([&] {
    detect_modem_control();
    done = true;
  })};
  ASSERT_TRUE(logged("detect_modem_control: connect socket control_modem success"));
  run("modem-control \"modem state: Modem Alive\\n\"");
  w.t.join();
  EXPECT_TRUE(done);
  // The 25 bytes are the 24 characters of the text plus its newline.
  EXPECT_TRUE(logged("read numRead=25, buf=modem state: Modem Alive"));
  EXPECT_EQ(startup::control_fd, -1);
}

TEST_F(StartupTest, OtherTextIsIgnoredAndAClosedPeerMeansReconnect) {
  Waiter w{std::thread([] { detect_modem_control(); })};
  ASSERT_TRUE(logged("connect socket control_modem success"));
  run("modem-control \"Modem Assert\\n\"");
  ASSERT_TRUE(logged("buf=Modem Assert"));
  // Seen after the ignored text, this line shows that the wait goes on before the peer is closed.
  ASSERT_TRUE(logged("Monioring modem state on socket control_modem"));
  run("modem-control-close");
  ASSERT_TRUE(logged("read 0 from fd"));
  ASSERT_TRUE(logged("try to connect socket control_modem..."));
  // The cursor is already past the first connect message, so only a second connection satisfies
  // this.
  ASSERT_TRUE(logged("connect socket control_modem success"));
  run("modem-alive");
  w.t.join();
  EXPECT_TRUE(logged("buf=Modem Alive"));
}

TEST_F(StartupTest, WaitsUntilTheServiceExists) {
  // No client has connected yet: the text is held for the first one.
  run("modem-alive");
  detect_modem_control();
  EXPECT_TRUE(logged("buf=Modem Alive", 0));
}

}  // namespace
