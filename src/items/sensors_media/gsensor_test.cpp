#include "items/sensors_media/gsensor_test.h"

#include <linux/input.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <stop_token>

#include "config/config.h"
#include "core/test_frame.h"
#include "core/test_registry.h"
#include "items/sensors_media/sensor_access.h"
#include "platform/input_device.h"
#include "platform/log.h"
#include "platform/platform.h"
#include "ui/graphics.h"
#include "ui/stop_sleep.h"
#include "ui/test_screen.h"

namespace {

constexpr int kTestSeconds = 20;
constexpr int kWaitMs = 1000;  // one wait for an event
constexpr auto kPause = std::chrono::milliseconds(2);
// One g at 1024 counts per g, give or take about a tenth.
constexpr int kBandLow = 925;
constexpr int kBandHigh = 1123;
constexpr int kScaledAbove = 10000;

enum Axis { kX, kY, kZ, kAxes };
const char* const axis_labels[kAxes] = {"X轴:", "Y轴:", "Z轴:"};
const char* const axis_passes[kAxes] = {"x_pass", "y_pass", "z_pass"};

// The run's readings and marks: written by the worker while it runs (the
// handler lays out the rows before it starts).
int g_value[kAxes];
int g_pass[kAxes];
int g_axis_row[kAxes];

void show_pass_mark(int axis) {
  LOGD_AS("gsensor_thread", "%s\n", axis_passes[axis]);
  ui_show_text(g_axis_row[axis], 5, "通过！");
  flip_screen();
}

bool all_passed() { return g_pass[kX] && g_pass[kY] && g_pass[kZ]; }

// Events of one report that one look takes at most: an accelerometer sends
// its axes and a sync together, and a device that never syncs still leaves
// the loop its pause between two looks.
constexpr int kReportEvents = 8;

// Whether the last look ended inside a report (its sync not read yet).
struct ReportState {
  bool inside = false;
};

// Looks at the device and takes the report there or the one that makes it
// readable within the wait: its events up to the sync (or those queued),
// each handled in turn, the rest left once every axis has passed. Taking a
// whole report at a look, instead of one event and a pause for each of its
// axes, keeps a phone that lies still from waking the worker several times
// a report. True when the loop is to pause after the look: a new report was
// there already when the worker looked (a device that floods is read no
// faster than a look a pause), or the look or a read failed.
bool read_report(const std::stop_token& stop, int fd, ReportState* report) {
  if (fd < 0) {
    // nothing to wait on: the loop runs to its time limit
    sleep_for(stop, std::chrono::milliseconds(kWaitMs));
    return false;
  }
  struct pollfd p = {fd, POLLIN, 0};
  int ready = ft::dev_poll(&p, 1, 0);
  // The rest of a report the last look began is no flood, whenever it comes.
  bool pause = !report->inside;
  if (ready == 0) {
    p.revents = 0;
    ready = ft::dev_poll(&p, 1, kWaitMs);
    pause = false;  // the look waited
  }
  if (ready < 0 || (ready > 0 && !(p.revents & POLLIN))) return true;
  if (ready == 0) return false;  // the whole wait and nothing
  for (int taken = 0; taken < kReportEvents; taken++) {
    struct input_event ev;
    if (ft::dev_read(fd, &ev, sizeof ev) != static_cast<ssize_t>(sizeof ev)) {
      // A failed or short read: the device may fail so at every look.
      report->inside = false;
      return true;
    }
    gsensor_handle_event(ev);
    report->inside = !(ev.type == EV_SYN && ev.code == SYN_REPORT);
    if (all_passed() || !report->inside) break;
    p.revents = 0;
    if (ft::dev_poll(&p, 1, 0) <= 0 || !(p.revents & POLLIN)) break;
  }
  return pause;
}

}  // namespace

void gsensor_reset_run(void) {
  for (int& v : g_value) v = 0;
  for (int& p : g_pass) p = 0;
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

int gsensor_thread(const std::stop_token& stop, int* row) {
  for (int& p : g_pass) p = 0;
  int fd = -1;
  if (config::ACC_DEV_NAME[0] != '\0') {
    fd = get_sensor_name(config::ACC_DEV_NAME);
    if (fd < 0) {
      set_color_index(COLOR_RED);
      *row = ui_show_text(*row, 0, "打开传感器失败!!!");
    }
  } else {
    LOGE("mmitest get tp sensor %s failed\n", config::ACC_DEV_NAME);
  }
  time_t t0 = time(nullptr);
  flip_screen();
  time_t now;
  ReportState report;
  do {
    if (all_passed()) break;
    now = time(nullptr);
    set_color_index(COLOR_GREEN);
    // The pause keeps a device that is always readable from spinning the
    // loop; a look that waited has paused already.
    if (read_report(stop, fd, &report)) sleep_for(stop, kPause);
  } while (now - t0 < kTestSeconds && !stop.stop_requested());
  if (fd >= 0) ft::dev_close(fd);
  return all_passed() ? RESULT_PASS : RESULT_FAIL;
}

int test_gsensor_start(const TestContext& ctx) {
  gsensor_reset_run();
  TestFrame frame(ctx, TEST_GSENSOR);
  frame.open();
  int row = 2;
  set_color_index(COLOR_WHITE);
  row = ui_show_text(row, 0, "传感器设备信息:");
  row = ui_show_text(row, 0, "mir3da");
  row++;
  row = ui_show_text(row, 0, "加速度传感器测试中...");
  row = ui_show_text(row, 0, "请手机水平、垂直和横向摆放！");
  set_color_index(COLOR_GREEN);
  for (int axis = kX; axis < kAxes; axis++) {
    g_axis_row[axis] = row;
    row = ui_show_text(row, 0, axis_labels[axis]);
  }
  flip_screen();
  sensor_start();
  sensor_enable();

  // The test decides by itself and awaits no key: the handler holds the
  // screen until the worker has come to its verdict.
  time_t started = time(nullptr);
  int verdict = frame.run_worker([&started, &row](std::stop_token stop) {
    started = time(nullptr);
    return gsensor_thread(stop, &row);
  });
  if (verdict == kNoVerdict) {
    LOGE("mmitest create gsensor_thread failed." ERRNO_FMT "\n", ERRNO_ARGS);
    verdict = RESULT_BACK;  // the worker did not run: no verdict to store
  }

  if (verdict == RESULT_PASS || verdict == RESULT_FAIL) {
    show_verdict_line(row, verdict == RESULT_PASS);
  } else {
    set_color_index(COLOR_WHITE);
    ui_show_text(row, 0, "测试未完成!");
  }
  flip_screen();
  sensor_stop();
  frame.finish(verdict);
  LOGD("mmitest casetime gsensor is %ld s\n", static_cast<long>(time(nullptr) - started));
  return verdict;
}
