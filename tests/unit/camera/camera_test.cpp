// The camera tests' library path and the flash command.
#include "items/display/camera_test.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/platform.h"

namespace {

TEST(CameraLibraryPath, BoardPlatformNameInTheSixtyBytePath) {
  char path[kCameraPathSize];
  ASSERT_EQ(camera_library_path(path, sizeof path, "abc"), 0);
  EXPECT_STREQ(path, "/system/lib/hw/camera.abc.so");
  ASSERT_EQ(camera_library_path(path, sizeof path, ""), 0);
  EXPECT_STREQ(path, "/system/lib/hw/camera..so");
  // 34 characters fit with the terminating zero; one more would be cut, and
  // a cut name is refused rather than loaded.
  const std::string longest(34, 'p');
  ASSERT_EQ(camera_library_path(path, sizeof path, longest.c_str()), 0);
  EXPECT_EQ(std::string(path), "/system/lib/hw/camera." + longest + ".so");
  EXPECT_EQ(camera_library_path(path, sizeof path, (longest + "q").c_str()), -1);
  EXPECT_STREQ(path, "");
}

// A platform whose shell records each command and answers with a set status.
class ShellPlatform : public ft::Platform {
 public:
  int system(const char* command) override {
    commands.emplace_back(command);
    return status;
  }
  std::vector<std::string> commands;
  int status = 0;
};

TEST(Flashlight, EchoesTheValueIntoTheFlashFile) {
  ShellPlatform shell;
  ft::set_platform(&shell);
  struct Case {
    int value, status, result;
  } cases[] = {
      {0x11, 0, 0},        // on
      {0x10, 0, 0},        // off
      {0x11, 1 << 8, -1},  // the shell could not write the file
      {0x10, -1, -1},      // no shell at all
  };
  for (const Case& c : cases) {
    shell.status = c.status;
    EXPECT_EQ(flashlightSetValue(c.value), c.result) << c.value << " " << c.status;
  }
  ft::set_platform(nullptr);
  ASSERT_EQ(shell.commands.size(), 4u);
  EXPECT_EQ(shell.commands[0], "echo 0x11 > /sys/class/flash_test/flash_test/flash_value");
  EXPECT_EQ(shell.commands[1], "echo 0x10 > /sys/class/flash_test/flash_test/flash_value");
}

}  // namespace
