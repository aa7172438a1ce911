#include "ui/input.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "config/config.h"
#include "platform/platform.h"
#include "sim/phone.h"
#include "sim/script.h"
#include "ui/graphics.h"
#include "ui/menu.h"
#include "ui/virtual_keys.h"

namespace {

// ------------------------------------------------------------ line parser

struct ParseCase {
  const char* name;
  std::vector<const char*> lines;
  std::vector<VirtualKey> keys;
};
void PrintTo(const ParseCase& c, std::ostream* os) { *os << c.name; }

class VirtualKeyParseTest : public ::testing::TestWithParam<ParseCase> {};

TEST_P(VirtualKeyParseTest, Keys) {
  const ParseCase& c = GetParam();
  VirtualKey keys[kMaxVirtualKeys + 1];
  memset(keys, 0x5a, sizeof keys);
  int n = parse_virtual_key_lines(c.lines.data(), static_cast<int>(c.lines.size()), keys);
  ASSERT_EQ(n, static_cast<int>(c.keys.size()));
  for (int i = 0; i < n; i++) {
    EXPECT_EQ(keys[i].code, c.keys[i].code) << "key " << i;
    EXPECT_EQ(keys[i].centerx, c.keys[i].centerx) << "key " << i;
    EXPECT_EQ(keys[i].centery, c.keys[i].centery) << "key " << i;
    EXPECT_EQ(keys[i].width, c.keys[i].width) << "key " << i;
    EXPECT_EQ(keys[i].height, c.keys[i].height) << "key " << i;
  }
}

std::string many_keys(int n) {
  std::string s;
  for (int i = 0; i < n; i++) s += "0x01:" + std::to_string(i + 1) + ":1:2:3:4:";
  return s;
}
const std::string k40 = many_keys(40);

INSTANTIATE_TEST_SUITE_P(
    Lines, VirtualKeyParseTest,
    ::testing::Values(
        ParseCase{"one_key", {"0x01:158:60:1340:120:80"}, {{158, 60, 1340, 120, 80}}},
        ParseCase{"other_version_skips_its_group_whole",
                  {"0x02:1:2:3:4:5:0x01:158:10:20:30:40:0x1:9:9:9:9:9"},
                  {{158, 10, 20, 30, 40}}},
        ParseCase{
            "runs_of_colons_are_one_separator", {"::0x01::158:::10:20:30:40::"}, {{158, 10, 20, 30, 40}}},
        ParseCase{"groups_run_on_across_lines",
                  {"0x01:158:10", "20:30:40:0x01:102", ":1:2:3:4"},
                  {{158, 10, 20, 30, 40}, {102, 1, 2, 3, 4}}},
        ParseCase{"a_skip_runs_on_across_lines", {"0x02:1:2", "3:4:5:0x01:7:1:2:3:4"}, {{7, 1, 2, 3, 4}}},
        ParseCase{
            "an_incomplete_group_is_no_key", {"0x01:158:10:20:30:40:0x01:1:2"}, {{158, 10, 20, 30, 40}}},
        ParseCase{"numbers_are_decimal", {"0x01:0x9e:-5:20abc:030:40"}, {{0, -5, 20, 30, 40}}},
        ParseCase{"empty_lines", {"", ":::"}, {}}),
    [](const auto& tc) { return std::string(tc.param.name); });

TEST(VirtualKeyParse, StopsAfter32Keys) {
  const char* lines[] = {k40.c_str(), "0x01:200:1:2:3:4"};
  VirtualKey keys[kMaxVirtualKeys + 1];
  memset(keys, 0, sizeof keys);
  EXPECT_EQ(parse_virtual_key_lines(lines, 2, keys), kMaxVirtualKeys);
  EXPECT_EQ(keys[31].code, 32);
  EXPECT_EQ(keys[32].code, 0);  // nothing is written past the table
}

TEST(VirtualKeyLine, BuiltinLayout) {
  char line[kBuiltinKeyLineBytes];
  ASSERT_EQ(build_virtual_key_line(line, sizeof line, 720, 1280, 13), 0);
  EXPECT_EQ(std::string(line).substr(0, 120),
            std::string("0x01:105:80:1200:160:160:0x01:106:640:1200:160:160:0x01:107:360:1200:160:160:"
                        "0x01:1:360:120:720:80:0x01:2:360:200:720:80:0x01:3:360:280:720:80:")
                .substr(0, 120));
  const char* lines[] = {line};
  VirtualKey keys[kMaxVirtualKeys];
  ASSERT_EQ(parse_virtual_key_lines(lines, 1, keys), 16);
  EXPECT_EQ(keys[15].code, 13);
  EXPECT_EQ(keys[15].centery, 120 + 80 * 12);
  char small[64];
  EXPECT_EQ(build_virtual_key_line(small, sizeof small, 720, 1280, 13), -1);
  EXPECT_STREQ(small, "");
}

// ------------------------------------------------------------ the input thread's work

class InputTest : public ::testing::Test {
 protected:
  InputTest() : phone_(sim::Options{}) {
    phone_.attach_in_process();
    graphics_init();
    int h = screen_height();
    ui::text_tp_rows = (h - h / 8) / 80 - 1;
  }
  ~InputTest() override {
    for (int fd : fds_) ft::dev_close(fd);
    phone_.detach_in_process();
  }

  int open_device(const char* path) {
    int fd = ft::dev_open(path, O_RDONLY);
    EXPECT_GE(fd, 0) << path;
    fds_.push_back(fd);
    return fd;
  }

  void event(int fd, int type, int code, int value) {
    struct input_event ev = {};
    ev.type = static_cast<__u16>(type);
    ev.code = static_cast<__u16>(code);
    ev.value = value;
    input_handle_event(fd, &ev);
  }

  // A raw panel value that the program's scaling brings back to pixel p.
  int raw(int fd, int axis, int p, int size) {
    struct input_absinfo info = {};
    EXPECT_EQ(ft::dev_ioctl(fd, EVIOCGABS(axis), &info), 0);
    long long r = (static_cast<long long>(p) * info.maximum + size - 1) / size;
    EXPECT_EQ(r * size / info.maximum, p);
    return static_cast<int>(r);
  }

  void slot_tap(int fd, int x, int y) {
    event(fd, EV_ABS, ABS_MT_TRACKING_ID, next_id_++);
    event(fd, EV_ABS, ABS_MT_POSITION_X, raw(fd, ABS_MT_POSITION_X, x, screen_width()));
    event(fd, EV_ABS, ABS_MT_POSITION_Y, raw(fd, ABS_MT_POSITION_Y, y, screen_height()));
    event(fd, EV_SYN, SYN_REPORT, 0);
    event(fd, EV_ABS, ABS_MT_TRACKING_ID, -1);
    event(fd, EV_SYN, SYN_REPORT, 0);
  }

  // Anonymous contacts: a frame per contact list, an empty frame lifts.
  void anonymous_tap(int fd, std::vector<std::pair<int, int>> contacts) {
    for (auto [x, y] : contacts) {
      event(fd, EV_ABS, ABS_MT_POSITION_X, raw(fd, ABS_MT_POSITION_X, x, screen_width()));
      event(fd, EV_ABS, ABS_MT_POSITION_Y, raw(fd, ABS_MT_POSITION_Y, y, screen_height()));
      event(fd, EV_SYN, SYN_MT_REPORT, 0);
    }
    event(fd, EV_SYN, SYN_REPORT, 0);
    event(fd, EV_SYN, SYN_MT_REPORT, 0);
    event(fd, EV_SYN, SYN_REPORT, 0);
  }

  // Everything queued so far, in order.
  std::vector<int> queued() {
    std::vector<int> keys;
    struct timespec past = {0, 0};
    for (;;) {
      int k = wait_key_until(&past);
      if (k == ETIMEDOUT) return keys;
      keys.push_back(k);
    }
  }

  void configure(const std::string& conf) {
    phone_.write_file("/productinfo/PCBA.conf", conf);
    parse_config();
  }

  sim::Phone phone_;
  std::vector<int> fds_;
  int next_id_ = 10;
};

using Keys = std::vector<int>;
const char* kTouch = "/dev/input/event0";
const char* kKeypad = "/dev/input/event1";
const char* kTrackball = "/dev/input/event2";

TEST_F(InputTest, TapInTheLeftSquareQueues105AndDropsPendingKeys) {
  configure("");
  int fd = open_device(kTouch);
  queue_key(114);
  queue_key(115);
  int h = screen_height();
  slot_tap(fd, h / 16, h - h / 16);
  EXPECT_EQ(queued(), Keys{KEY_VIR_PASS});
  slot_tap(fd, screen_width() - 10, h - 10);
  EXPECT_EQ(queued(), Keys{KEY_VIR_FAIL});
}

TEST_F(InputTest, RowsAndTheirBoundary) {
  configure("");
  int fd = open_device(kTouch);
  slot_tap(fd, 360, 280);  // row 3: 240..320
  EXPECT_EQ(queued(), Keys{3});
  queue_key(114);
  slot_tap(fd, 360, 160);  // exactly between rows 1 and 2: neither, and the queue is emptied
  EXPECT_EQ(queued(), Keys{});
  slot_tap(fd, 360, 40);  // the title band holds no built-in key
  EXPECT_EQ(queued(), Keys{});
  const TouchDevice* d = input_touch_device(fd);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->key_count, 3 + ui::text_tp_rows);
}

TEST_F(InputTest, KeyComesOnlyWithTheLiftAtTheLastPosition) {
  configure("");
  int fd = open_device(kTouch);
  event(fd, EV_ABS, ABS_MT_TRACKING_ID, 1);
  event(fd, EV_ABS, ABS_MT_POSITION_X, raw(fd, ABS_MT_POSITION_X, 360, screen_width()));
  event(fd, EV_ABS, ABS_MT_POSITION_Y, raw(fd, ABS_MT_POSITION_Y, 120, screen_height()));
  event(fd, EV_SYN, SYN_REPORT, 0);
  // A second finger in slot 1 does not move the position.
  event(fd, EV_ABS, ABS_MT_SLOT, 1);
  event(fd, EV_ABS, ABS_MT_TRACKING_ID, 2);
  event(fd, EV_ABS, ABS_MT_POSITION_Y, raw(fd, ABS_MT_POSITION_Y, 600, screen_height()));
  event(fd, EV_SYN, SYN_REPORT, 0);
  EXPECT_EQ(queued(), Keys{});
  event(fd, EV_ABS, ABS_MT_SLOT, 0);
  event(fd, EV_ABS, ABS_MT_POSITION_Y, raw(fd, ABS_MT_POSITION_Y, 200, screen_height()));
  event(fd, EV_SYN, SYN_REPORT, 0);
  event(fd, EV_ABS, ABS_MT_TRACKING_ID, -1);
  event(fd, EV_SYN, SYN_REPORT, 0);
  EXPECT_EQ(queued(), Keys{2});
}

TEST_F(InputTest, AnonymousContactsFirstContactDecides) {
  configure("");
  int fd = open_device(kTouch);
  anonymous_tap(fd, {{360, 200}, {360, 600}});
  EXPECT_EQ(queued(), Keys{2});
  int h = screen_height();
  anonymous_tap(fd, {{screen_width() / 2, h - h / 16}});
  EXPECT_EQ(queued(), Keys{KEY_VIR_NEXT_PAGE});
}

TEST_F(InputTest, HeldKeyQueuesPressAndRepeatsOnly) {
  int fd = open_device(kKeypad);
  for (int v : {1, 2, 2, 0}) {
    event(fd, EV_KEY, KEY_VOLUMEDOWN, v);
    event(fd, EV_SYN, SYN_REPORT, 0);
  }
  event(fd, EV_KEY, 768, 1);  // beyond the key range
  event(fd, EV_KEY, KEY_CAMERA, 1);
  EXPECT_EQ(queued(), (Keys{114, 114, 114, KEY_CAMERA}));
}

TEST_F(InputTest, TrackballSumMakesOneKeyPerStep) {
  int ball = open_device(kTrackball);
  int keys = open_device(kKeypad);
  auto roll = [&](int dy, int times) {
    for (int i = 0; i < times; i++) {
      event(ball, EV_REL, REL_Y, dy);
      event(ball, EV_SYN, SYN_REPORT, 0);
    }
  };
  roll(1, 5);  // the fourth makes KEY_DOWN, the fifth starts a new sum of 1
  EXPECT_EQ(queued(), Keys{KEY_DOWN});
  roll(1, 2);  // a sum of 3 is not yet beyond the threshold
  EXPECT_EQ(queued(), Keys{});
  roll(1, 1);
  EXPECT_EQ(queued(), Keys{KEY_DOWN});
  roll(-1, 3);
  event(keys, EV_KEY, KEY_POWER, 0);  // any key event, even a release, resets the sum
  roll(-1, 3);
  EXPECT_EQ(queued(), Keys{});
  event(ball, EV_REL, REL_X, 9);  // other movement leaves the sum alone
  roll(-1, 1);
  EXPECT_EQ(queued(), Keys{KEY_UP});
  roll(-40, 1);  // one key however big the step
  EXPECT_EQ(queued(), Keys{KEY_UP});
  roll(3, 1);
  roll(INT_MAX, 1);
  EXPECT_EQ(queued(), Keys{KEY_DOWN});
}

TEST_F(InputTest, PanelKeysFromItsFileWithAMenuKey) {
  configure("key\tMenu\t139\n");
  int fd = open_device(kTouch);
  int w = screen_width();
  slot_tap(fd, w * 5 / 6, 40);  // the file's Back key, in the title band
  EXPECT_EQ(queued(), Keys{KEY_BACK});
  slot_tap(fd, w / 6, 40);
  EXPECT_EQ(queued(), Keys{KEY_MENU});
  slot_tap(fd, 360, 120);  // the built-in keys still follow the file's
  EXPECT_EQ(queued(), Keys{1});
}

TEST_F(InputTest, MissingPanelFileWithAMenuKeyMeansNoVirtualKeys) {
  configure("key\tMenu\t139\n");
  phone_.remove("/sys/board_properties/virtualkeys.zelvane-touch");
  int fd = open_device(kTouch);
  queue_key(114);
  int h = screen_height();
  slot_tap(fd, h / 16, h - h / 16);
  EXPECT_EQ(queued(), Keys{});
  EXPECT_GE(
      phone_.log().wait_for(
          "setup_virtual_keys: [Touch] Could not open virtual keys file[2][No such file or directory]", 0, 0),
      0);
  EXPECT_EQ(input_touch_device(fd)->key_count, 0);
}

TEST_F(InputTest, WithoutAMenuKeyTheFileIsNotRead) {
  configure("key\tBack\t158\n");
  int fd = open_device(kTouch);
  slot_tap(fd, screen_width() * 5 / 6, 40);
  EXPECT_EQ(queued(), Keys{});
  slot_tap(fd, 360, 200);
  EXPECT_EQ(queued(), Keys{2});
  EXPECT_EQ(input_touch_device(fd)->key_count, 3 + ui::text_tp_rows);
}

TEST_F(InputTest, DevicesWithoutTouchAxesGetNoVirtualKeys) {
  int fd = open_device(kKeypad);
  event(fd, EV_ABS, ABS_MT_TRACKING_ID, -1);
  event(fd, EV_SYN, SYN_REPORT, 0);
  EXPECT_EQ(queued(), Keys{});
  ASSERT_NE(input_touch_device(fd), nullptr);
  EXPECT_EQ(input_touch_device(fd)->has_touch, 0);
}

TEST_F(InputTest, PollReadsWholeEventsFromTheListedDevices) {
  open_input_devices();
  struct input_event ev;
  EXPECT_EQ(poll_input_event(&ev, 1), -1);  // nothing ready
  sim::Script script(phone_, "");
  std::string error;
  ASSERT_TRUE(script.run_line("key-hold volumedown 1", &error)) << error;
  std::vector<std::pair<int, int>> got;  // (code, value) of the key events
  for (int i = 0; i < 6; i++) {
    ASSERT_GE(poll_input_event(&ev, 0), 0);
    if (ev.type == EV_KEY) got.push_back({ev.code, ev.value});
  }
  EXPECT_EQ(got, (std::vector<std::pair<int, int>>{{114, 1}, {114, 2}, {114, 0}}));
  EXPECT_EQ(poll_input_event(&ev, 1), -1);
}

// The touch tests read the panel through descriptors of their own while the
// input thread reads it too: as with evdev, every open sees every event.
TEST_F(InputTest, EveryOpenSeesEveryEvent) {
  int a = open_device(kKeypad);
  int b = open_device(kKeypad);
  sim::Script script(phone_, "");
  std::string error;
  ASSERT_TRUE(script.run_line("key power", &error)) << error;
  for (int fd : {a, b}) {
    std::vector<std::pair<int, int>> got;
    for (int i = 0; i < 4; i++) {
      struct pollfd p = {fd, POLLIN, 0};
      ASSERT_EQ(ft::dev_poll(&p, 1, 2000), 1);
      struct input_event ev;
      ASSERT_EQ(ft::dev_read(fd, &ev, sizeof ev), static_cast<ssize_t>(sizeof ev));
      got.push_back({ev.type, ev.code});
    }
    EXPECT_EQ(got,
              (std::vector<std::pair<int, int>>{
                  {EV_KEY, KEY_POWER}, {EV_SYN, SYN_REPORT}, {EV_KEY, KEY_POWER}, {EV_SYN, SYN_REPORT}}));
  }
  ft::dev_close(b);
  fds_.pop_back();
  // An opener that asked not to block reads "nothing yet" at once.
  int c = ft::dev_open(kKeypad, O_RDONLY | O_NONBLOCK);
  ASSERT_GE(c, 0);
  fds_.push_back(c);
  struct input_event none;
  errno = 0;
  EXPECT_EQ(ft::dev_read(c, &none, sizeof none), -1);
  EXPECT_EQ(errno, EAGAIN);
  ASSERT_TRUE(script.run_line("key power", &error)) << error;  // a closed reader is no obstacle
  struct pollfd p = {a, POLLIN, 0};
  EXPECT_EQ(ft::dev_poll(&p, 1, 2000), 1);
}

// A scan for a device by its name opens every device and closes the ones it
// does not want, test after test, for hours on a line. A device that never
// has an event (the trackball, here) must take those opens all the same:
// each one hands the phone a reader over a socket of bounded room, and an
// open that found it full would hang the program.
TEST_F(InputTest, ManyOpensOfADeviceWithoutEventsNeverBlock) {
  for (int i = 0; i < 1000; i++) {
    int fd = ft::dev_open(kTrackball, O_RDONLY);
    ASSERT_GE(fd, 0) << "open " << i;
    ft::dev_close(fd);
  }
}

}  // namespace

namespace {

const char* kAccelerometer = "/dev/input/event3";

// The events of one read (a buffer of `room` events), or none when the
// descriptor has nothing within the time-out.
std::vector<std::pair<int, int>> read_events(int fd, size_t room, int timeout_ms = 2000) {
  struct pollfd p = {fd, POLLIN, 0};
  if (ft::dev_poll(&p, 1, timeout_ms) != 1) return {};
  std::vector<struct input_event> evs(room);
  ssize_t n = ft::dev_read(fd, evs.data(), room * sizeof evs[0]);
  std::vector<std::pair<int, int>> got;
  for (ssize_t i = 0; i < n / static_cast<ssize_t>(sizeof evs[0]); i++) got.push_back({evs[i].type, evs[i].code});
  return got;
}

// A sensor's report comes whole, as evdev hands it out at its SYN_REPORT: a
// read takes as many of its events as the buffer holds, the rest stays
// readable for the next reads, and a descriptor closed with some of it left
// leaves nothing to the next one given the same number.
TEST_F(InputTest, SensorReportsArriveWholeAndAreReadEventByEvent) {
  using Events = std::vector<std::pair<int, int>>;
  const Events report = {{EV_ABS, ABS_X}, {EV_ABS, ABS_Y}, {EV_ABS, ABS_Z}, {EV_SYN, SYN_REPORT}};
  int whole = open_device(kAccelerometer);
  int single = open_device(kAccelerometer);
  sim::Script script(phone_, "");
  std::string error;
  ASSERT_TRUE(script.run_line("accel 1 2 1024", &error)) << error;
  EXPECT_EQ(read_events(whole, 8), report);
  Events one_by_one;
  for (int i = 0; i < 4; i++) {
    Events got = read_events(single, 1);
    ASSERT_EQ(got.size(), 1u) << "event " << i;
    one_by_one.push_back(got[0]);
  }
  EXPECT_EQ(one_by_one, report);
  EXPECT_TRUE(read_events(single, 1, 0).empty());

  int left = ft::dev_open(kAccelerometer, O_RDONLY);
  ASSERT_GE(left, 0);
  ASSERT_TRUE(script.run_line("accel 1 2 1024", &error)) << error;
  EXPECT_EQ(read_events(left, 1), (Events{{EV_ABS, ABS_X}}));
  ft::dev_close(left);
  int next = ft::dev_open(kAccelerometer, O_RDONLY);
  ASSERT_GE(next, 0);
  fds_.push_back(next);
  EXPECT_TRUE(read_events(next, 8, 0).empty()) << "the closed descriptor's rest of a report";
  ASSERT_TRUE(script.run_line("accel 1 2 1024", &error)) << error;
  EXPECT_EQ(read_events(next, 8), report);
}

}  // namespace
