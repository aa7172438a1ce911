// On the virtual phone a script drives attribute readings and sees the
// program's attribute writes.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/files.h"
#include "tests/unit/in_process_phone.h"

namespace {

// Checks how attributes set up by script lines look to code that calls ft::read_attr and
// ft::write_attr, and that script paths stay under the phone's root. Lines that must succeed
// mostly go through run, while script_.run_line is used where a refusal is the expected result.
// Reads consume a scripted series one value at a time. For writes the program goes first, and a
// later wait-attr-write line claims the write by its exact text.
class SimAttrTest : public InProcessPhoneTest {
 protected:
  std::string read(const char* path) {
    char buf[64];
    return ft::read_attr(path, buf, sizeof buf) < 0 ? "<none>" : buf;
  }
};

TEST_F(SimAttrTest, ASeriesIsServedOneReadingPerReadAndItsLastValueStays) {
  run("write /sys/class/power_supply/battery/voltage_now 3700000");
  run("attr-series /sys/class/power_supply/battery/voltage_now 4100000 \"4200000\\n\" 0");
  // The series replaces the 3700000 written before it, and the quoted item keeps its newline. The
  // fourth read repeats "0" because the series has run out.
  for (const char* expected : {"4100000", "4200000\n", "0", "0"})
    EXPECT_EQ(read("/sys/class/power_supply/battery/voltage_now"), expected);
  std::string error;
  // Refused for the ".." in its path; the next line is refused because it gives no values.
  EXPECT_FALSE(script_.run_line("attr-series /sys/../x 1", &error));
  EXPECT_FALSE(script_.run_line("attr-series /sys/x", &error));
}

TEST_F(SimAttrTest, WritesAreSeenExactlyAndInOrder) {
  run("write /sys/class/leds/red/brightness 0");
  ASSERT_EQ(ft::write_attr("/sys/class/leds/red/brightness", "255"), 3);
  // Three bytes again, since the newline counts. It also makes "25\n" differ from both "255" and a
  // bare "25".
  ASSERT_EQ(ft::write_attr("/sys/class/leds/red/brightness", "25\n"), 3);
  std::string error;
  EXPECT_FALSE(script_.run_line("wait-attr-write /sys/class/leds/red/brightness 2 100", &error));  // no prefix match
  run("wait-attr-write /sys/class/leds/red/brightness 255 1000");
  run("wait-attr-write /sys/class/leds/red/brightness 25\\n 1000");
  // Each write is taken once.
  EXPECT_FALSE(script_.run_line("wait-attr-write /sys/class/leds/red/brightness 255 100", &error));
}

// Every path of a script names a file of the device tree: none reaches out of
// it, to write, remove or read.
TEST_F(SimAttrTest, ScriptPathsStayInsideTheTree) {
  namespace fs = std::filesystem;
  // A sibling of the phone's root, so one ".." too many from inside the tree lands exactly here.
  const fs::path outside = fs::path(phone_.root()).parent_path() / "escaped.txt";
  const std::string up = "/../" + outside.filename().string();
  std::error_code ec;
  // A file left by an earlier run would make the exists checks below fail.
  fs::remove(outside, ec);
  const std::string lines[] = {
      "write " + up + " x",
      "write /data/../../" + outside.filename().string() + " x",
      "remove " + up,
      "attr-series " + up + " 1",
      "wait-attr-write " + up + " 1 10",
      "expect-size " + up + " 1",
      "expect-byte " + up + " 0 120",
      "expect-text " + up + " x",
      "expect-file " + up + " absent",
      "write relative.txt x",
  };
  // Both checks matter: a line could report failure and still have created the file. The "absent"
  // line would succeed if its path were followed, because the file really is absent.
  for (const std::string& line : lines) {
    std::string error;
    EXPECT_FALSE(script_.run_line(line, &error)) << line;
    EXPECT_FALSE(fs::exists(outside)) << line;
  }
  fs::remove(outside, ec);
}

}  // namespace
