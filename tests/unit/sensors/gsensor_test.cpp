// The G-sensor test's rule for one g on an axis, and its worker on an
// accelerometer whose reports are already queued.
#include "items/sensors_media/gsensor_test.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <stop_token>
#include <string>
#include <vector>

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
// them). Reports are queued before the run or handed out one at each wait
// for the device (a poll with a time-out), whole, as evdev wakes its readers
// at a report's sync; the waits are counted.
class QueuedAccelerometer : public ft::Platform {
 public:
  static constexpr const char* kName = "queued-accelerometer";
  struct Report {
    int x, y, z;
  };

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

  void queue(const Report& r) {
    send(EV_ABS, ABS_X, r.x);
    send(EV_ABS, ABS_Y, r.y);
    send(EV_ABS, ABS_Z, r.z);
    send(EV_SYN, SYN_REPORT, 0);
  }
  // Reports for the waits to come, one a wait.
  std::vector<Report> on_wait;
  int waits = 0;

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
    if (timeout_ms != 0) {
      if (static_cast<size_t>(waits) < on_wait.size()) queue(on_wait[static_cast<size_t>(waits)]);
      waits++;
    }
    return ft::Platform::poll(fds, n, timeout_ms);
  }

 private:
  void send(int type, int code, int value) {
    struct input_event ev = {};
    ev.type = static_cast<__u16>(type);
    ev.code = static_cast<__u16>(code);
    ev.value = value;
    ASSERT_EQ(::send(sv_[0], &ev, sizeof ev, 0), static_cast<ssize_t>(sizeof ev));
  }

  std::string root_;
  int sv_[2] = {-1, -1};
};

// Each report (three axes and a sync) is taken at one look, its events in
// their order: Z passes in the first, X in the second, Y in the third, and
// the run ends there with a pass. A report already queued is taken without
// a wait; each of the others after one wait.
TEST(GsensorThread, TakesAWholeReportAtEachLook) {
  struct Case {
    const char* what;
    int queued;  // reports there before the run; the rest come one a wait
    int waits;
  } cases[] = {{"all on waits", 0, 3}, {"first queued", 1, 2}, {"all queued", 3, 0}};
  const QueuedAccelerometer::Report reports[] = {{0, 0, 1024}, {1000, 0, 0}, {0, -980, 0}, {0, 0, 0}};
  for (const Case& c : cases) {
    QueuedAccelerometer accel;
    for (int i = 0; i < 4; i++) {
      if (i < c.queued) {
        accel.queue(reports[i]);
      } else {
        accel.on_wait.push_back(reports[i]);  // the last one never taken: the run has passed
      }
    }
    ft::set_platform(&accel);
    snprintf(config::ACC_DEV_NAME, sizeof config::ACC_DEV_NAME, "%s", QueuedAccelerometer::kName);
    gsensor_reset_run();
    std::stop_source stop;
    int row = 2;
    EXPECT_EQ(gsensor_thread(stop.get_token(), &row), RESULT_PASS) << c.what;
    EXPECT_EQ(accel.waits, c.waits) << c.what;
    EXPECT_EQ(row, 2) << c.what;  // the device opened: no failure line
    ft::set_platform(nullptr);
  }
}

}  // namespace
