// Factory reset and reboot against a recording platform backend.
#include "core/reboot.h"

#include <cutils/android_reboot.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/log_capture.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/platform.h"

namespace {

class RecordingPlatform : public ft::Platform {
 public:
  int reboot(unsigned cmd, int /*flags*/, const char* arg) override {
    reboots.push_back({cmd, arg ? arg : ""});
    return -1;  // the reboot did not happen: the handler comes back
  }
  int system(const char* command) override {
    commands.emplace_back(command);
    return 0;
  }
  std::vector<std::pair<unsigned, std::string>> reboots;
  std::vector<std::string> commands;
};

class RebootTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string t = std::string(getenv("TMPDIR") ? getenv("TMPDIR") : "/tmp") + "/ftreboot-XXXXXX";
    ASSERT_NE(mkdtemp(t.data()), nullptr);
    root_ = t;
    std::filesystem::create_directories(root_ + "/cache");
    std::filesystem::create_directories(root_ + "/data/local");
    ft::set_path_root(root_);
    ft::set_platform(&platform_);
  }
  void TearDown() override {
    ft::set_platform(nullptr);
    ft::set_path_root("");
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }
  std::string read(const std::string& phone_path) {
    std::ifstream in(root_ + phone_path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }
  void put(const std::string& phone_path, const std::string& bytes) {
    std::ofstream(root_ + phone_path, std::ios::binary) << bytes;
  }
  std::string root_;
  RecordingPlatform platform_;
};

const std::string kCommand("--wipe_data\n--locale=zh_CN\0--reason=wipe_data_via_recovery\n\0", 60);

TEST_F(RebootTest, FactoryResetWritesExactlyTheRecoveryCommand) {
  std::filesystem::create_directories(root_ + "/cache/recovery");
  put("/cache/recovery/command", "--update_package=/cache/update.zip\n--locale=en_US\n--show_text\n--just_exit\n");
  EXPECT_EQ(phone_shutdown(), 0);
  EXPECT_EQ(read("/cache/recovery/command"), kCommand);
  ASSERT_EQ(platform_.reboots.size(), 1u);
  EXPECT_EQ(platform_.reboots[0].first, static_cast<unsigned>(ANDROID_RB_RESTART2));
  EXPECT_EQ(platform_.reboots[0].second, "recovery");
}

// The recovery folder is writable by many: a link planted as the command
// file must not make the factory reset write through it.
TEST_F(RebootTest, FactoryResetReplacesALinkedCommandFile) {
  std::filesystem::create_directories(root_ + "/cache/recovery");
  put("/cache/victim", "keep me");
  std::filesystem::permissions(root_ + "/cache/victim", std::filesystem::perms::owner_read |
                                                            std::filesystem::perms::owner_write);
  std::filesystem::create_symlink(root_ + "/cache/victim", root_ + "/cache/recovery/command");
  EXPECT_EQ(phone_shutdown(), 0);
  EXPECT_EQ(read("/cache/victim"), "keep me");
  EXPECT_EQ(std::filesystem::status(root_ + "/cache/victim").permissions(),
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  EXPECT_FALSE(std::filesystem::is_symlink(root_ + "/cache/recovery/command"));
  EXPECT_EQ(read("/cache/recovery/command"), kCommand);
}

// Without the whole command in its own file the recovery would not wipe the
// phone: every way the command cannot be written returns -1 without a reboot,
// and nothing is written through a link.
TEST_F(RebootTest, FactoryResetThatCannotWriteItsCommandDoesNotReboot) {
  namespace fs = std::filesystem;
  struct Case {
    const char* name;
    void (*plant)(const std::string& root);
  };
  const Case cases[] = {
      {"a folder as the command",
       [](const std::string& r) { fs::create_directories(r + "/cache/recovery/command"); }},
      {"the recovery folder a link",
       [](const std::string& r) { fs::create_symlink(r + "/data/local", r + "/cache/recovery"); }},
      {"the cache a link", [](const std::string& r) {
         fs::remove_all(r + "/cache");
         fs::create_symlink(r + "/data/local", r + "/cache");
       }}};
  for (const Case& c : cases) {
    fs::remove_all(root_ + "/cache");
    fs::create_directories(root_ + "/cache");
    c.plant(root_);
    platform_.reboots.clear();
    EXPECT_EQ(phone_shutdown(), -1) << c.name;
    EXPECT_TRUE(platform_.reboots.empty()) << c.name;
    EXPECT_TRUE(fs::is_empty(root_ + "/data/local")) << c.name;
  }
  // A full cache: the write fails after the open.
  fs::remove_all(root_ + "/cache");
  fs::create_directories(root_ + "/cache");
  ft::set_full_folder_check([](const char* dir) { return std::string(dir) == "/cache/recovery"; });
  EXPECT_EQ(phone_shutdown(), -1);
  ft::set_full_folder_check(nullptr);
  EXPECT_TRUE(platform_.reboots.empty());
  EXPECT_FALSE(fs::exists(root_ + "/cache/recovery/command"));
}

TEST_F(RebootTest, FactoryResetMakesTheRecoveryFolder) {
  EXPECT_EQ(phone_shutdown(), 0);
  EXPECT_EQ(read("/cache/recovery/command"), kCommand);
}

TEST_F(RebootTest, FactoryResetWithoutCommandFileDoesNotReboot) {
  std::filesystem::remove_all(root_ + "/cache");  // no folder to make the recovery folder in
  EXPECT_EQ(phone_shutdown(), -1);
  EXPECT_TRUE(platform_.reboots.empty());
}

TEST_F(RebootTest, RebootAsksForANormalRestart) {
  EXPECT_EQ(phone_reboot(), 0);
  ASSERT_EQ(platform_.reboots.size(), 1u);
  EXPECT_EQ(platform_.reboots[0].first, static_cast<unsigned>(ANDROID_RB_RESTART2));
  EXPECT_EQ(platform_.reboots[0].second, "normal");
}

TEST_F(RebootTest, LogCaptureKeepsTwoLogsAndStartsTheReader) {
  for (const char* previous : {"first start\n", "second start\n"}) {
    ASSERT_EQ(test_printlog_thread(), 1);
    put(kCurrentLog, previous);  // what the reader wrote in that start
  }
  ASSERT_EQ(test_printlog_thread(), 1);
  EXPECT_EQ(read(kPreviousLog), "second start\n");
  EXPECT_EQ(read(kCurrentLog), "");
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(root_ + kLogDir)) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"factorytest.log", "last_factorytest.log"}));
  ASSERT_EQ(platform_.commands.size(), 6u);
  EXPECT_EQ(platform_.commands[4], kLogCaptureCommand);
  EXPECT_EQ(platform_.commands[5], "sync");
}

// Links planted in the log folder, or as the folder, are never followed: no
// file elsewhere is created, truncated or made mode 0777.
TEST_F(RebootTest, LogCaptureDoesNotFollowLinks) {
  namespace fs = std::filesystem;
  const auto private_mode = fs::perms::owner_read | fs::perms::owner_write;
  put("/data/victim", "secret");
  fs::permissions(root_ + "/data/victim", private_mode);
  fs::create_directories(root_ + kLogDir);
  // A link that the rename of the last log leaves in place (it points nowhere
  // that exists yet) and one to an existing file.
  for (const char* target : {"/data/created-elsewhere", "/data/victim"}) {
    fs::remove(root_ + kCurrentLog);
    fs::remove(root_ + kPreviousLog);
    fs::create_symlink(root_ + target, root_ + kCurrentLog);
    ASSERT_EQ(test_printlog_thread(), 1) << target;
    EXPECT_FALSE(fs::is_symlink(root_ + kCurrentLog)) << target;
    EXPECT_EQ(fs::status(root_ + kCurrentLog).permissions(), fs::perms::all) << target;
  }
  EXPECT_FALSE(fs::exists(root_ + "/data/created-elsewhere"));
  EXPECT_EQ(read("/data/victim"), "secret");
  EXPECT_EQ(fs::status(root_ + "/data/victim").permissions(), private_mode);

  // The folder itself a link: nothing is done through it.
  fs::remove_all(root_ + kLogDir);
  fs::create_directories(root_ + "/data/private");
  fs::permissions(root_ + "/data/private", fs::perms::owner_all);
  fs::create_symlink(root_ + "/data/private", root_ + kLogDir);
  platform_.commands.clear();
  EXPECT_EQ(test_printlog_thread(), 0);
  EXPECT_EQ(fs::status(root_ + "/data/private").permissions(), fs::perms::owner_all);
  EXPECT_TRUE(fs::is_empty(root_ + "/data/private"));
  EXPECT_TRUE(platform_.commands.empty());
}

TEST_F(RebootTest, LogCaptureReportsAFailedReader) {
  struct Failing : RecordingPlatform {
    int system(const char*) override { return 127 << 8; }
  } failing;
  ft::set_platform(&failing);
  EXPECT_EQ(test_printlog_thread(), 0);
}

TEST_F(RebootTest, LogCaptureNeedsItsParentFolder) {
  std::filesystem::remove_all(root_ + "/data/local");
  EXPECT_EQ(test_printlog_thread(), 0);
  EXPECT_TRUE(platform_.commands.empty());
}

}  // namespace
