// The audio tests' loop command text and the control-pipe writer.
#include "items/sensors_media/audio_test.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "platform/paths.h"

namespace {

TEST(AudioLoop, CommandTextAndVolumeClamp) {
  char cmd[89];
  format_audio_loop(cmd, sizeof cmd, 1, 1, 8, 2, 3, 0);
  EXPECT_STREQ(cmd, "AT+SPVLOOP=1,1,8,2,3,0");
  format_audio_loop(cmd, sizeof cmd, 1, 2, 12, 2, 3, 0);
  EXPECT_STREQ(cmd, "AT+SPVLOOP=1,2,9,2,3,0");  // above 9 is sent as 9
  format_audio_loop(cmd, sizeof cmd, 0, 0, 9, 0, 0, 0);
  EXPECT_STREQ(cmd, "AT+SPVLOOP=0,0,9,0,0,0");
}

TEST(AudioPipe, NeedsDataAndAReader) {
  char tmpl[] = "/tmp/ftaudio-XXXXXX";
  std::string root = mkdtemp(tmpl);
  // Puts the pipe's path under the temporary directory, so the test needs no real device pipe.
  ft::set_path_root(root);
  std::filesystem::create_directories(root + "/dev/pipe");
  const unsigned char msg[] = "out_devices_test=0";
  // 18 is the text's length without its terminating null.
  EXPECT_EQ(SendAudioTestCmd(msg, 18), -1);  // no pipe
  std::string fifo = root + kAudioControlPipe;
  ASSERT_EQ(mkfifo(fifo.c_str(), 0666), 0);
  EXPECT_EQ(SendAudioTestCmd(msg, 18), -1);  // no reader: the non-blocking open fails
  EXPECT_EQ(SendAudioTestCmd(nullptr, 18), -1);
  // Without O_NONBLOCK this open would wait for a writer, and the writer comes later on this same
  // thread.
  int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  EXPECT_EQ(SendAudioTestCmd(msg, 18), 18);
  // Zero-filled because the message arrives without a null; the 14 bytes left over end the string
  // and would show any excess written.
  char got[32] = {};
  EXPECT_EQ(read(reader, got, sizeof got), 18);
  EXPECT_STREQ(got, "out_devices_test=0");
  close(reader);
  // Reset so that later tests in this process don't resolve paths under the removed directory.
  ft::set_path_root("");
  std::filesystem::remove_all(root);
}

}  // namespace
