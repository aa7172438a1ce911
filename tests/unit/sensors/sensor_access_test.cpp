// Sensor access on the virtual phone: the lookup of an input device by its
// name, and the sensors module switched on and off.
#include "items/sensors_media/sensor_access.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "platform/platform.h"
#include "tests/unit/in_process_phone.h"

namespace {

// The platform keeps a module once loaded for the rest of the process, so the
// test without a module needs a process in which none was loaded yet (CTest
// runs every test in one of its own; a run of the whole binary skips it).
bool module_loaded_here = false;

class SensorAccessTest : public InProcessPhoneTest {
 protected:
  // The module records its calls under the tree the program runs in.
  SensorAccessTest() { setenv("FTSIM_ROOT", phone_.root().c_str(), 1); }
  ~SensorAccessTest() override {
    unsetenv("FTSIM_ROOT");
    if (!calls().empty()) module_loaded_here = true;
  }

  std::vector<std::string> log_since(size_t from) {
    std::vector<std::string> texts;
    for (const sim::LogLine& l : phone_.log().since(from)) texts.push_back(l.text);
    return texts;
  }
  std::vector<std::string> calls() {
    std::ifstream in(phone_.root() + "/dev/sensors.calls");
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
};

TEST_F(SensorAccessTest, LookupClosesTheDevicesItPassesAndReturnsTheMatchNonBlocking) {
  size_t from = phone_.log().size();
  int fd = get_sensor_name("zelvane-accelerometer");
  ASSERT_GE(fd, 0);
  EXPECT_TRUE(fcntl(fd, F_GETFL) & O_NONBLOCK);
  // Only the match stays open.
  const std::pair<const char*, int> opens[] = {
      {"event0", 0}, {"event1", 0}, {"event2", 0}, {"event3", 1}, {"event4", 0}};
  for (const auto& [dev, n] : opens)
    run(std::string("expect-opens /dev/input/") + dev + " " + std::to_string(n) + " 0");
  const std::vector<std::string> expected = {
      "get_sensor_name: input evt name = /dev/input/event0",
      "get_sensor_name: input evt name = /dev/input/event0, dev name = zelvane-touch",
      "get_sensor_name: input evt name = /dev/input/event1",
      "get_sensor_name: input evt name = /dev/input/event1, dev name = zelvane-keypad",
      "get_sensor_name: input evt name = /dev/input/event2",
      "get_sensor_name: input evt name = /dev/input/event2, dev name = zelvane-trackball",
      "get_sensor_name: input evt name = /dev/input/event3",
      "get_sensor_name: open 'zelvane-accelerometer' OK",
  };
  EXPECT_EQ(log_since(from), expected);
  ft::dev_close(fd);
  run("expect-opens /dev/input/event3 0 0");
}

TEST_F(SensorAccessTest, ANameMatchesAnywhereInTheDeviceNameAndOnlyInItsCase) {
  struct Case {
    const char* name;
    const char* device;  // the one left open, nullptr for none
  };
  const Case cases[] = {
      {"zelvane-light", "/dev/input/event5"}, {"proxim", "/dev/input/event4"},
      {"touch", "/dev/input/event0"},         {"Zelvane-light", nullptr},
      {"zelvane-light-2", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    size_t from = phone_.log().size();
    int fd = get_sensor_name(c.name);
    for (int n = 0; n <= 5; n++) {
      std::string dev = "/dev/input/event" + std::to_string(n);
      bool held = c.device != nullptr && dev == c.device;
      run("expect-opens " + dev + (held ? " 1" : " 0") + " 0");
    }
    if (c.device == nullptr) {
      // The scan ends at the first number without a device.
      EXPECT_EQ(fd, -1);
      std::vector<std::string> lines = log_since(from);
      ASSERT_FALSE(lines.empty());
      EXPECT_NE(lines.back().find("get_sensor_name: stat '/dev/input/event"), std::string::npos)
          << lines.back();
      EXPECT_NE(lines.back().find("' error![2][No such file or directory]"), std::string::npos)
          << lines.back();
    } else {
      EXPECT_GE(fd, 0);
      ft::dev_close(fd);
    }
  }
}

TEST_F(SensorAccessTest, EverySensorIsReArmedInListOrderAndSwitchedOffBeforeTheClose) {
  EXPECT_EQ(sensor_start(), 0);
  EXPECT_EQ(sensor_count(), 3);
  EXPECT_EQ(sensor_enable(), 0);
  EXPECT_EQ(sensor_stop(), 0);
  EXPECT_EQ(sensor_count(), 0);
  const std::vector<std::string> expected = {
      "open poll",                                                     //
      "activate 0 0", "activate 0 1", "set-delay 0 1000000",           //
      "activate 1 0", "activate 1 1", "set-delay 1 1000000",           //
      "activate 2 0", "activate 2 1", "set-delay 2 1000000",           //
      "activate 0 0", "activate 1 0", "activate 2 0",        "close",  //
  };
  EXPECT_EQ(calls(), expected);
  // Nothing held: nothing to switch off or close.
  EXPECT_EQ(sensor_stop(), 0);
  EXPECT_EQ(sensor_enable(), 0);
  EXPECT_EQ(calls(), expected);
}

TEST_F(SensorAccessTest, WithoutTheModuleOneLineAndNothingElse) {
  if (module_loaded_here) GTEST_SKIP() << "a module was loaded earlier in this process";
  run("remove /system/lib/hw/sensors.default.so");
  size_t from = phone_.log().size();
  EXPECT_EQ(sensor_start(), 0);
  EXPECT_EQ(sensor_count(), 0);
  EXPECT_EQ(sensor_enable(), 0);
  EXPECT_EQ(sensor_stop(), 0);
  EXPECT_EQ(log_since(from), std::vector<std::string>{
                                 "sensor_start: mmitest hw_get_module() failed (No such file or directory)"});
  EXPECT_TRUE(calls().empty());
}

}  // namespace
