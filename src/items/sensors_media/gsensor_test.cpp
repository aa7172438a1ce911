#include "items/sensors_media/gsensor_test.h"

#include <linux/input.h>
#include <poll.h>
#include <unistd.h>

#include <ctime>
#include <system_error>
#include <thread>

#include "config/config.h"
#include "core/results.h"
#include "core/test_frame.h"
#include "core/test_registry.h"
#include "items/sensors_media/sensor_access.h"
#include "platform/log.h"
#include "platform/platform.h"
#include "ui/graphics.h"
#include "ui/test_screen.h"

namespace {

constexpr int kTestSeconds = 20;
constexpr int kWaitMs = 1000;  // one wait for an event
constexpr int kPauseUs = 2000;
// One g at 1024 counts per g, give or take about a tenth.
constexpr int kBandLow = 925;
constexpr int kBandHigh = 1123;
constexpr int kScaledAbove = 10000;

enum Axis { kX, kY, kZ, kAxes };
const char* const axis_labels[kAxes] = {"X轴:", "Y轴:", "Z轴:"};
const char* const axis_passes[kAxes] = {"x_pass", "y_pass", "z_pass"};

// The run's state: written by the worker while it runs, read by the handler
// after joining it.
int g_value[kAxes];
int g_pass[kAxes];
int g_axis_row[kAxes];
int g_row = 2;
int g_verdict = 0;
time_t g_start = 0;

void show_pass_mark(int axis) {
  LOGD_AS("gsensor_thread", "%s\n", axis_passes[axis]);
  ui_show_text(g_axis_row[axis], 5, "通过！");
  flip_screen();
}

bool all_passed() { return g_pass[kX] && g_pass[kY] && g_pass[kZ]; }

// One event if the device has one within the wait, handled.
void read_one_event(int fd) {
  struct pollfd p = {fd, POLLIN, 0};
  if (fd < 0) {
    usleep(kWaitMs * 1000);  // nothing to wait on: the loop runs to its time limit
    return;
  }
  if (ft::dev_poll(&p, 1, kWaitMs) <= 0 || !(p.revents & POLLIN)) return;
  struct input_event ev;
  if (ft::dev_read(fd, &ev, sizeof ev) != static_cast<ssize_t>(sizeof ev)) return;
  gsensor_handle_event(ev);
}

}  // namespace

void gsensor_reset_run(void) {
  for (int& v : g_value) v = 0;
  for (int& p : g_pass) p = 0;
  g_verdict = 0;
}

// Only a new reading can pass an axis, so the axes are looked at after each
// event (the loop's look at them between events would find nothing new).
void gsensor_handle_event(const struct input_event& ev) {
  if (ev.type != EV_ABS) return;
  if (ev.code == ABS_X) g_value[kX] = ev.value;
  if (ev.code == ABS_Y) g_value[kY] = ev.value;
  if (ev.code == ABS_Z) g_value[kZ] = ev.value;
  for (int axis = kX; axis < kAxes; axis++) {
    if (!g_pass[axis] && gsensor_check_axis(g_value[axis]) == 0) {
      g_pass[axis] = 1;
      show_pass_mark(axis);
    }
  }
}

int gsensor_check_axis(int value) {
  if (value > kScaledAbove) value /= 1000;
  if ((value >= kBandLow && value <= kBandHigh) || (value >= -kBandHigh && value <= -kBandLow)) return 0;
  return -1;
}

void* gsensor_thread(void* arg) {
  for (int& p : g_pass) p = 0;
  g_start = time(nullptr);
  int fd = -1;
  if (config::ACC_DEV_NAME[0] != '\0') {
    fd = get_sensor_name(config::ACC_DEV_NAME);
    if (fd < 0) {
      set_color_index(COLOR_RED);
      g_row = ui_show_text(g_row, 0, "打开传感器失败!!!");
    }
  } else {
    LOGE("mmitest get tp sensor %s failed\n", config::ACC_DEV_NAME);
  }
  time_t t0 = time(nullptr);
  flip_screen();
  time_t now;
  do {
    if (all_passed()) break;
    now = time(nullptr);
    set_color_index(COLOR_GREEN);
    read_one_event(fd);
    usleep(kPauseUs);
  } while (now - t0 < kTestSeconds);
  if (fd >= 0) ft::dev_close(fd);
  g_verdict = all_passed() ? RESULT_PASS : RESULT_FAIL;
  return nullptr;
}

int test_gsensor_start(const TestContext& ctx) {
  gsensor_reset_run();
  open_test_screen(TEST_GSENSOR);
  g_row = 2;
  set_color_index(COLOR_WHITE);
  g_row = ui_show_text(g_row, 0, "传感器设备信息:");
  g_row = ui_show_text(g_row, 0, "mir3da");
  g_row++;
  g_row = ui_show_text(g_row, 0, "加速度传感器测试中...");
  g_row = ui_show_text(g_row, 0, "请手机水平、垂直和横向摆放！");
  set_color_index(COLOR_GREEN);
  for (int axis = kX; axis < kAxes; axis++) {
    g_axis_row[axis] = g_row;
    g_row = ui_show_text(g_row, 0, axis_labels[axis]);
  }
  flip_screen();
  sensor_start();
  sensor_enable();

  g_start = time(nullptr);
  try {
    std::thread worker(gsensor_thread, nullptr);
    worker.join();
  } catch (const std::system_error&) {
    LOGE("mmitest create gsensor_thread failed." ERRNO_FMT "\n", ERRNO_ARGS);
  }

  if (g_verdict == RESULT_PASS || g_verdict == RESULT_FAIL) {
    show_verdict_line(g_row, g_verdict == RESULT_PASS);
  } else {
    set_color_index(COLOR_WHITE);
    ui_show_text(g_row, 0, "测试未完成!");
  }
  flip_screen();
  sensor_stop();
  ctx.store.save(TEST_GSENSOR, g_verdict & 0xff);
  LOGD("mmitest casetime gsensor is %ld s\n", static_cast<long>(time(nullptr) - g_start));
  return g_verdict;
}
