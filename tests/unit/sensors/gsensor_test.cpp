// The G-sensor test's rule for one g on an axis, and its worker on an
// accelerometer whose reports are already queued.
#include "items/sensors_media/gsensor_test.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stop_token>
#include <string>

#include "config/config.h"
#include "core/test_case.h"
#include "platform/paths.h"
#include "platform/platform.h"

namespace {

struct AxisCase {
  int value;
  int expected;
};

TEST(GsensorCheckAxis, OneGBand) {
  const AxisCase cases[] = {
      {1024, 0},      {1123, 0},    {925, 0},      {1124, -1},  {924, -1},     // the band around 1024
      {-1024, 0},     {-1123, 0},   {-925, 0},     {-1124, -1}, {-924, -1},    // and its negative
      {0, -1},        {10000, -1},  {10001, -1},                               // 10000 itself is not scaled
      {1000000, 0},   {1123999, 0}, {1124000, -1}, {925000, 0}, {924999, -1},  // thousandths
      {-1000000, -1}, {-10001, -1},                                            // negatives are never scaled
  };
  for (const AxisCase& c : cases) EXPECT_EQ(gsensor_check_axis(c.value), c.expected) << "reading " << c.value;
}

// The device backend with an accelerometer of the test's own as
// /dev/input/event0: a packet socket pair (one event a read, as evdev gives
// them), and a count of the waits for it (polls with a time-out).
class QueuedAccelerometer : public ft::Platform {
 public:
  static constexpr const char* kName = "queued-accelerometer";

  QueuedAccelerometer() {
    char tmpl[] = "/tmp/ftgsensor-XXXXXX";
    root_ = mkdtemp(tmpl);
    std::filesystem::create_directories(root_ + "/dev/input");
    std::ofstream(root_ + "/dev/input/event0") << "";
    ft::set_path_root(root_);
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sv_), 0);
  }
  ~QueuedAccelerometer() override {
    close(sv_[0]);
    close(sv_[1]);
    std::filesystem::remove_all(root_);
  }

  void send(int type, int code, int value) {
    struct input_event ev = {};
    ev.type = static_cast<__u16>(type);
    ev.code = static_cast<__u16>(code);
    ev.value = value;
    ASSERT_EQ(::send(sv_[0], &ev, sizeof ev, 0), static_cast<ssize_t>(sizeof ev));
  }
  void report(int x, int y, int z) {
    send(EV_ABS, ABS_X, x);
    send(EV_ABS, ABS_Y, y);
    send(EV_ABS, ABS_Z, z);
    send(EV_SYN, SYN_REPORT, 0);
  }

  int open(const char* path, int flags) override {
    if (strcmp(path, "/dev/input/event0") == 0) return dup(sv_[1]);
    return ft::Platform::open(path, flags);
  }
  int ioctl(int fd, unsigned long request, void* arg) override {
    if (_IOC_TYPE(request) == 'E' && _IOC_NR(request) == _IOC_NR(EVIOCGNAME(0))) {
      strcpy(static_cast<char*>(arg), kName);
      return static_cast<int>(strlen(kName)) + 1;
    }
    return ft::Platform::ioctl(fd, request, arg);
  }
  int poll(struct pollfd* fds, nfds_t n, int timeout_ms) override {
    if (timeout_ms != 0) waits++;
    return ft::Platform::poll(fds, n, timeout_ms);
  }

  std::atomic<int> waits{0};

 private:
  std::string root_;
  int sv_[2] = {-1, -1};
};

// Each report (three axes and a sync) is taken after one wait for the
// device, its events in their order: Z passes in the first, X in the second,
// Y in the third, and the run ends there with a pass.
TEST(GsensorThread, TakesAWholeReportAfterOneWait) {
  QueuedAccelerometer accel;
  ft::set_platform(&accel);
  snprintf(config::ACC_DEV_NAME, sizeof config::ACC_DEV_NAME, "%s", QueuedAccelerometer::kName);
  accel.report(0, 0, 1024);
  accel.report(1000, 0, 0);
  accel.report(0, -980, 0);
  accel.report(0, 0, 0);  // never reached: the run has passed
  gsensor_reset_run();
  std::stop_source stop;
  int row = 2;
  EXPECT_EQ(gsensor_thread(stop.get_token(), &row), RESULT_PASS);
  EXPECT_EQ(accel.waits.load(), 3);
  EXPECT_EQ(row, 2);  // the device opened: no failure line
  ft::set_platform(nullptr);
}

}  // namespace
