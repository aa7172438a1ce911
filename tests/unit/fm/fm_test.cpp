// The FM test's strength rule and frequency text, and its headset switch.
#include "items/sensors_media/fm_test.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "items/sensors_media/audio_test.h"
#include "platform/paths.h"

namespace {

TEST(FmStrength, RawToDbmAndRule) {
  struct Case {
    int raw, dbm;
    bool passes;
  } cases[] = {
      {950, -95, true},  {1050, -105, true}, {1060, -106, false},
      {5, 0, false},     {10, -1, true},     {1059, -105, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(fm_rssi_dbm(c.raw), c.dbm) << c.raw;
    EXPECT_EQ(fm_strength_passes(fm_rssi_dbm(c.raw)), c.passes) << c.raw;
  }
}

TEST(FmFrequency, OneDecimalMegahertz) {
  char line[64];
  fm_frequency_line(line, sizeof line, 1017);
  EXPECT_STREQ(line, "设置接收频率:101.7MHz");
  fm_frequency_line(line, sizeof line, 875);
  EXPECT_STREQ(line, "设置接收频率:87.5MHz");
  fm_frequency_line(line, sizeof line, 1080);
  EXPECT_STREQ(line, "设置接收频率:108.0MHz");
}

TEST(FmHeadset, OpenReadClose) {
  char tmpl[] = "/tmp/ftfm-XXXXXX";
  std::string root = mkdtemp(tmpl);
  ft::set_path_root(root);
  int state = 7;
  EXPECT_EQ(fm_check_headset(1, nullptr), -1);  // no switch file
  EXPECT_EQ(fm_check_headset(0, nullptr), -1);  // nothing to close
  std::filesystem::create_directories(root + "/sys/class/switch/h2w");
  std::ofstream(root + kHeadsetSwitch) << "2\n";
  ASSERT_EQ(fm_check_headset(1, nullptr), 0);
  EXPECT_EQ(fm_check_headset(1, nullptr), -1);  // already open
  EXPECT_EQ(fm_check_headset(2, &state), 0);
  EXPECT_EQ(state, 2);
  std::ofstream(root + kHeadsetSwitch) << "0\n";
  EXPECT_EQ(fm_check_headset(2, &state), 0);  // read again from the start
  EXPECT_EQ(state, 0);
  EXPECT_EQ(fm_check_headset(5, &state), 0);  // unknown command: logged only
  EXPECT_EQ(fm_check_headset(0, nullptr), 0);
  state = 9;
  EXPECT_EQ(fm_check_headset(2, &state), -1);  // closed: unchanged
  EXPECT_EQ(state, 9);
  std::filesystem::remove_all(root);
}

// With standard input closed the switch opens as descriptor 0, which is as
// open as any other: a second open is refused and the close closes it.
TEST(FmHeadset, DescriptorZeroIsOpen) {
  char tmpl[] = "/tmp/ftfm-XXXXXX";
  std::string root = mkdtemp(tmpl);
  ft::set_path_root(root);
  std::filesystem::create_directories(root + "/sys/class/switch/h2w");
  std::ofstream(root + kHeadsetSwitch) << "1\n";
  const int saved_stdin = dup(0);
  ASSERT_GE(saved_stdin, 0);
  close(0);
  ASSERT_EQ(fm_check_headset(1, nullptr), 0);
  ASSERT_EQ(fcntl(0, F_GETFD), FD_CLOEXEC);     // the switch took descriptor 0
  EXPECT_EQ(fm_check_headset(1, nullptr), -1);  // already open
  int state = 0;
  EXPECT_EQ(fm_check_headset(2, &state), 0);
  EXPECT_EQ(state, 1);
  EXPECT_EQ(fm_check_headset(0, nullptr), 0);
  EXPECT_EQ(fcntl(0, F_GETFD), -1);  // closed
  dup2(saved_stdin, 0);
  close(saved_stdin);
  std::filesystem::remove_all(root);
}

}  // namespace
