// The indicator tests' file routines and the LED label's column.
#include "items/display/indicator_test.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/paths.h"

namespace fs = std::filesystem;

namespace {

// Checks where the LED label starts on three screen widths, then runs the brightness and vibrator
// routines against ordinary files. A temporary directory stands in for the root, so the fixed /sys
// paths can be created, read and inspected by the tests.
TEST(LedLabel, CentredSevenCharacterLabel) {
  EXPECT_EQ(led_label_column(40, 29, 18), 14);  // 720 pixels wide
  // The first argument is the pixel width divided by 18, rounded down: 480 / 18 gives 26.
  EXPECT_EQ(led_label_column(26, 29, 18), 7);   // 480
  EXPECT_EQ(led_label_column(60, 29, 18), 24);  // 1080
}

class IndicatorFiles : public ::testing::Test {
 protected:
  IndicatorFiles() {
    // mkdtemp writes the final name into this array, so it cannot be a string literal.
    char tmpl[] = "/tmp/ftind-XXXXXX";
    root_ = mkdtemp(tmpl);
    ft::set_path_root(root_);
  }
  ~IndicatorFiles() override {
    ft::set_path_root("");
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    fs::remove_all(root_, ec);
  }
  void put(const std::string& path, const std::string& text) {
    fs::create_directories(fs::path(root_ + path).parent_path());
    // The temporary stream closes at the end of the statement, so the text is in the file before
    // the routine under test opens it.
    std::ofstream(root_ + path) << text;
  }
  std::string get(const std::string& path) {
    std::ifstream in(root_ + path);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  std::string root_;
};

TEST_F(IndicatorFiles, MaximaReadTheFirstEightBytes) {
  const char* lcd = "/sys/class/backlight/zelv_backlight/max_brightness";
  EXPECT_EQ(max_lcd_backlight(), -1);  // no file
  put(lcd, "");
  EXPECT_EQ(max_lcd_backlight(), 0);  // nothing read
  put(lcd, "255\n");
  EXPECT_EQ(max_lcd_backlight(), 255);
  put(lcd, "123456789");
  // The ninth digit is dropped.
  EXPECT_EQ(max_lcd_backlight(), 12345678);
  put("/sys/class/leds/keyboard-backlight/max_brightness", "100");
  EXPECT_EQ(max_key_backlight(), 100);
}

TEST_F(IndicatorFiles, WritesAreDecimalTextWithoutALineEnd) {
  const char* red = "/sys/class/leds/red/brightness";
  EXPECT_EQ(ledSetValue_red(200), -1);  // the file does not open
  put(red, "0\n");
  EXPECT_EQ(ledSetValue_red(200), 0);
  EXPECT_EQ(get(red), "200");
  put("/sys/class/timed_output/vibrator/enable", "0");
  EXPECT_EQ(enable_vibrator(2500), 0);
  EXPECT_EQ(get("/sys/class/timed_output/vibrator/enable"), "2500");
}

}  // namespace
