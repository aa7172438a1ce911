#include "items/sensors_media/lsensor_test.h"

#include <linux/input.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <stop_token>

#include "config/config.h"
#include "core/test_frame.h"
#include "core/test_registry.h"
#include "items/sensors_media/sensor_access.h"
#include "platform/files.h"
#include "platform/input_device.h"
#include "platform/log.h"
#include "platform/platform.h"
#include "ui/graphics.h"
#include "ui/stop_sleep.h"
#include "ui/test_screen.h"

namespace {

constexpr int kWaitMs = 1000;
constexpr int kProximityCode = ABS_DISTANCE;  // 25
constexpr int kLightCode = ABS_MISC;          // 40
constexpr int kProximityReports = 2;
constexpr int kLightChanges = 1;  // more than this many

// The run's state: reset by the handler before the worker starts, then
// written by the worker only.
int g_proximity = 1;  // non-zero: far
int g_proximity_count = 0;
int g_lux = 0;
int g_light_changes = 0;
int g_light_passed = 0;
int g_status_row = 2;

// Opens one sensor's device; on failure the red text takes the status rows'
// place. -1 without a device.
int open_sensor(const char* name, const char* empty_log) {
  if (name[0] == '\0') {
    LOGE_AS("lsensor_thread", "%s %s failed\n", empty_log, name);
    return -1;
  }
  int fd = get_sensor_name(name);
  if (fd < 0) {
    set_color_index(COLOR_RED);
    g_status_row = ui_show_text(g_status_row, 0, "打开传感器失败!!!");
  }
  return fd;
}

// One event of a readable device.
void handle_event(int fd) {
  struct input_event ev;
  if (ft::dev_read(fd, &ev, sizeof ev) != static_cast<ssize_t>(sizeof ev)) return;
  lsensor_handle_event(ev);
}

}  // namespace

void lsensor_reset_run(void) {
  g_proximity = 1;
  g_proximity_count = 0;
  g_lux = 0;
  g_light_changes = 0;
  g_light_passed = 0;
  g_status_row = 2;
}

bool lsensor_passed(void) { return g_light_passed == 1 && g_proximity_count >= kProximityReports; }

void lsensor_handle_event(const struct input_event& ev) {
  if (ev.type != EV_ABS) return;
  if (ev.code == kProximityCode) {
    g_proximity_count++;
    g_proximity = ev.value;
    lsensor_show_status();
  } else if (ev.code == kLightCode) {
    if (ev.value != g_lux) {
      g_light_changes++;
      if (g_light_changes > kLightChanges) g_light_passed = 1;
    }
    g_lux = ev.value;
    lsensor_show_status();
  }
}

void lsensor_show_status(void) {
  ui_clear_rows(g_status_row, 2);
  set_color_index(g_proximity_count >= kProximityReports ? COLOR_GREEN : COLOR_RED);
  ui_show_text(g_status_row, 0, g_proximity != 0 ? "Proximity Sensor Far" : "Proximity Sensor Near");
  char line[64];
  snprintf(line, sizeof line, "%s %d", "Light Sensor Lux: ", g_lux);
  set_color_index(g_light_passed == 1 ? COLOR_GREEN : COLOR_RED);
  ui_show_text(g_status_row + 1, 0, line);
  flip_screen();
}

int lsensor_thread(const std::stop_token& stop) {
  int pxy = open_sensor(config::PXY_DEV_NAME, "mmitest get pxy sensor");
  int lux = open_sensor(config::LUX_DEV_NAME, "mmitest get lux sensor");
  // The wait also ends when the screen's verdict has come (the worker's
  // stop), so the operator's key ends the worker at once rather than at the
  // end of a wait of up to a second. The descriptor is declared before the
  // callback that writes to it, so it is closed only after the callback is
  // gone.
  ft::UniqueFd wake_fd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  const int wake = wake_fd.get();
  std::stop_callback wake_on_stop(stop, [wake] {
    uint64_t one = 1;
    if (wake >= 0) (void)!::write(wake, &one, sizeof one);
  });
  bool passed = false;
  while (!stop.stop_requested()) {
    struct pollfd p[3];
    nfds_t n = 0;
    if (pxy >= 0) p[n++] = {pxy, POLLIN, 0};
    if (lux >= 0) p[n++] = {lux, POLLIN, 0};
    const nfds_t devices = n;
    if (wake >= 0) p[n++] = {wake, POLLIN, 0};
    if (n == 0) {
      sleep_for(stop, std::chrono::milliseconds(kWaitMs));
      continue;
    }
    if (ft::dev_poll(p, n, kWaitMs) > 0) {
      // the proximity device first when both are readable
      for (nfds_t i = 0; i < devices; i++) {
        if (p[i].revents & POLLIN) {
          handle_event(p[i].fd);
          break;
        }
      }
    }
    if (lsensor_passed()) {
      passed = true;
      break;
    }
  }
  if (passed) {
    set_color_index(COLOR_GREEN);
    ui_show_text(g_status_row + 2, 0, "测试成功!");
    flip_screen();
    sleep_for(stop, std::chrono::seconds(1));  // the pass stays a second on the screen
  }
  if (pxy >= 0) ft::dev_close(pxy);
  if (lux >= 0) ft::dev_close(lux);
  return passed ? RESULT_PASS : kNoVerdict;
}

int test_lsensor_start(const TestContext& ctx) {
  lsensor_reset_run();
  TestFrame frame(ctx, TEST_LSENSOR);
  frame.open();
  set_color_index(COLOR_WHITE);
  int row = ui_show_text(g_status_row, 0, "传感器设备信息:");
  row = ui_show_text(row, 0, "mir3da");
  row++;
  g_status_row = ui_show_text(row, 0, "光距离传感器测试中...");
  lsensor_show_status();
  sensor_start();
  sensor_enable();

  time_t started = time(nullptr);
  if (!frame.start([&started](std::stop_token stop) {
        started = time(nullptr);
        return lsensor_thread(stop);
      }))
    LOGE("mmitest create lsensor_thread failed." ERRNO_FMT "\n", ERRNO_ARGS);
  const int verdict = frame.wait(nullptr, nullptr, nullptr);
  frame.stop();
  sensor_stop();
  frame.finish(verdict);
  LOGD("mmitest casetime lsensor is %ld s\n", static_cast<long>(time(nullptr) - started));
  return verdict;
}
