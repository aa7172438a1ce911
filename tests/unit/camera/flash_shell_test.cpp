// The virtual phone's shell carrying out the flash command inside the tree.
#include <gtest/gtest.h>

#include <string>

#include "platform/platform.h"
#include "tests/unit/in_process_phone.h"

namespace {

constexpr const char* kFlash = "/sys/class/flash_test/flash_test/flash_value";

class FlashShell : public InProcessPhoneTest {
 protected:
  // A missing node reads as "(absent)", so a test can tell it from a node that exists but is
  // empty.
  std::string flash() {
    std::string text;
    return phone_.read_file(kFlash, &text) ? text : "(absent)";
  }
};

TEST_F(FlashShell, EchoIntoAnAttributeIsAWriteTheScriptSees) {
  EXPECT_EQ(ft::platform_system("echo 0x11 > /sys/class/flash_test/flash_test/flash_value"), 0);
  EXPECT_EQ(flash(), "0x11\n");
  EXPECT_EQ(ft::platform_system("echo 0x10 > /sys/class/flash_test/flash_test/flash_value"), 0);
  // The script lists the two values in the order they were written, without the newline that echo
  // adds and flash() shows.
  run(std::string("expect-writes ") + kFlash + " \"0x11|0x10\"");
  // A missing node fails as a shell fails on it, and is not made.
  run(std::string("remove ") + kFlash);
  // The result is a wait status, not an exit code: exit code 1 sits in the high byte, so 1 << 8 is
  // 256.
  EXPECT_EQ(ft::platform_system("echo 0x11 > /sys/class/flash_test/flash_test/flash_value"), 1 << 8);
  EXPECT_EQ(flash(), "(absent)");
}

TEST_F(FlashShell, OtherFormsAreNotCarriedOut) {
  const char* commands[] = {
      "echo 0x11 > /sys/class/flash_test/flash_test/flash_value; rm -rf /productinfo",
      "echo 0x11 >> /sys/class/flash_test/flash_test/flash_value",
      "echo $(reboot) > /sys/class/flash_test/flash_test/flash_value",
      "echo '0x11' > /sys/class/flash_test/flash_test/flash_value",
      "echo 0x11 > sys/class/flash_test/flash_test/flash_value",
      "echo 0x11 > /sys/../productinfo/PCBA.conf",
      "echo 0x11 0x12 > /sys/class/flash_test/flash_test/flash_value",
  };
  // Exit code 127 is what a shell gives for a command it cannot find, so a refused form differs
  // from the failed write above, which gives 1.
  for (const char* c : commands) EXPECT_EQ(ft::platform_system(c), 127 << 8) << c;
  // The node still holds its starting value, so no refused command wrote even part of its text.
  EXPECT_EQ(flash(), "0\n");
  std::string conf;
  ASSERT_TRUE(phone_.read_file("/productinfo/PCBA.conf", &conf));
  EXPECT_NE(conf.find("key\tPower"), std::string::npos);
}

}  // namespace
