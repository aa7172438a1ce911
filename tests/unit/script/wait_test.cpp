// The script's log waits: wait-log goes forward from the line it matched
// last; wait-seen also finds a line that came before it. And the phone's log
// store, which keeps the newest lines within its bound and says so when a
// wait or check would have needed lines it dropped. And the lines as the
// program's process sends them.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "platform/log.h"
#include "sim/app_log.h"
#include "tests/unit/in_process_phone.h"

namespace {

using ScriptWaitTest = InProcessPhoneTest;

TEST_F(ScriptWaitTest, WaitSeenFindsALineInEitherOrder) {
  LOGD("menu shown\n");
  LOGD("modem ready\n");
  EXPECT_TRUE(holds("wait-log \"modem ready\""));
  EXPECT_FALSE(holds("wait-log \"menu shown\" 50"));  // behind the cursor
  EXPECT_TRUE(holds("wait-seen \"menu shown\" 50"));
  // The cursor stays after the later line: nothing after it mentions the modem.
  EXPECT_TRUE(holds("expect-no-log \"modem ready\""));
  // A line after the cursor moves it, as wait-log does.
  LOGD("menu shown again\n");
  EXPECT_TRUE(holds("wait-seen \"menu shown again\" 50"));
  EXPECT_TRUE(holds("expect-no-log \"menu shown\""));
  EXPECT_FALSE(holds("wait-seen \"never logged\" 50"));
  EXPECT_FALSE(holds("wait-seen"));
  EXPECT_FALSE(holds("wait-seen text -1"));
}

sim::LogLine factory_line(const std::string& text) { return {3, "FACTORY", text}; }

TEST(LogStoreTest, KeepsTheNewestLinesWithinItsBoundUnderTheirOwnIndexes) {
  constexpr size_t kBound = 16 * 1024;
  sim::LogStore log(kBound);
  constexpr int kLines = 2000;
  for (int i = 0; i < kLines; i++)
    log.add(factory_line("line " + std::to_string(i) + " " + std::string(40, 'x')));
  EXPECT_EQ(log.size(), static_cast<size_t>(kLines));
  const size_t dropped = log.dropped();
  ASSERT_GT(dropped, 0u);
  const std::vector<sim::LogLine> kept = log.snapshot();
  EXPECT_EQ(dropped + kept.size(), static_cast<size_t>(kLines));
  size_t bytes = 0;
  for (const sim::LogLine& l : kept) bytes += sizeof(sim::LogLine) + l.tag.size() + l.text.size();
  EXPECT_LE(bytes, kBound);
  EXPECT_GT(bytes, kBound / 2);
  EXPECT_EQ(kept.front().text.rfind("line " + std::to_string(dropped) + " ", 0), 0u);

  // A kept line is found under its index in the whole log.
  const int last = log.wait_for("line 1999 ", 0, 0);
  EXPECT_EQ(last, kLines - 1);
  size_t first = 0;
  EXPECT_EQ(log.since(0, &first).size(), kept.size());
  EXPECT_EQ(first, dropped);
  EXPECT_EQ(log.since(static_cast<size_t>(last), &first).size(), 1u);
  EXPECT_EQ(first, static_cast<size_t>(last));

  // A dropped one is not found, and the note says why.
  EXPECT_EQ(log.wait_for("line 0 ", 0, 0), -1);
  EXPECT_NE(log.dropped_note(0).find("were dropped"), std::string::npos);
  EXPECT_EQ(log.dropped_note(dropped), "");
}

TEST(LogStoreTest, AlwaysKeepsTheNewestLine) {
  sim::LogStore log(16);
  log.add(factory_line("a line far longer than the bound"));
  log.add(factory_line("another one"));
  EXPECT_EQ(log.size(), 2u);
  EXPECT_EQ(log.dropped(), 1u);
  EXPECT_EQ(log.wait_for("another", 0, 0), 1);
}

// Past the phone's bound a check that needs dropped lines fails and says so,
// instead of passing over lines it cannot see.
TEST_F(ScriptWaitTest, ChecksThatNeedDroppedLinesFailAndSaySo) {
  LOGD("early line\n");
  const std::string filler(200, 'f');
  while (phone_.log().dropped() == 0) phone_.log().add(factory_line(filler));
  std::string error;
  EXPECT_FALSE(script_.run_line("wait-seen \"early line\" 0", &error));
  EXPECT_NE(error.find("were dropped unseen"), std::string::npos) << error;
  EXPECT_FALSE(script_.run_line("expect-no-log \"early line\"", &error));
  EXPECT_NE(error.find("were dropped unseen"), std::string::npos) << error;
  // After a line that is kept, the checks are whole again.
  phone_.log().add(factory_line("late line"));
  EXPECT_TRUE(holds("wait-log \"late line\" 0"));
  EXPECT_TRUE(holds("expect-no-log \"early line\""));
  EXPECT_FALSE(script_.run_line("wait-log \"early line\" 0", &error));
  EXPECT_EQ(error.find("dropped"), std::string::npos) << error;
}

// Each line names the process and thread that wrote it, also in a thread
// started later and in a child of fork, which must not take its parent's.
TEST(AppLogTest, EachLineNamesTheProcessAndThreadThatWroteIt) {
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sv), 0);
  sim::route_log_to_fd(sv[0]);
  LOGD("from main\n");
  int thread_tid = 0;
  std::thread([&thread_tid] {
    thread_tid = static_cast<int>(syscall(SYS_gettid));
    LOGD("from a thread\n");
  }).join();
  const pid_t child = fork();
  if (child == 0) {
    LOGD("from a child\n");
    _exit(0);
  }
  ASSERT_GT(child, 0);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  sim::route_log_to_store(nullptr);
  const int me = static_cast<int>(getpid());
  const std::vector<std::pair<int, int>> want = {{me, me}, {me, thread_tid}, {child, child}};
  for (const auto& [pid, tid] : want) {
    char buf[4096];
    const ssize_t n = recv(sv[1], buf, sizeof buf, MSG_DONTWAIT);
    ASSERT_GT(n, 0);
    sim::LogLine line;
    ASSERT_TRUE(sim::decode_log_line(std::string(buf, static_cast<size_t>(n)), &line));
    EXPECT_EQ(line.pid, pid) << line.text;
    EXPECT_EQ(line.tid, tid) << line.text;
  }
  close(sv[0]);
  close(sv[1]);
}

}  // namespace
