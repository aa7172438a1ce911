#include "items/power_storage/otg_test.h"

#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <stop_token>
#include <string>

#include "core/test_case.h"
#include "core/test_frame.h"
#include "core/test_registry.h"
#include "items/power_storage/storage_size.h"
#include "platform/files.h"
#include "platform/log.h"
#include "platform/paths.h"
#include "ui/graphics.h"
#include "ui/stop_sleep.h"
#include "ui/test_screen.h"

namespace {

constexpr const char* kSupportPath = "/sys/bus/platform/drivers/dwc_otg/is_support_otg";
// These two are relative to the working directory: the program is started
// from the root of the phone's file system, where they lead to the
// controller's attributes.
constexpr const char* kStatusPath = "sys/devices/20200000.usb/otg_status";
constexpr const char* kModePath = "sys/devices/20200000.usb/mode";
constexpr const char* kDiskPath = "/sys/block/sda";
constexpr const char* kDiskSizePath = "/sys/block/sda/size";

constexpr int kCableSeconds = 30;
constexpr int kDiskSeconds = 10;
using std::chrono::milliseconds;
using std::chrono::seconds;

// The pause after a status text that is neither "low" nor "hign".
constexpr milliseconds kUnknownStatusPause{10};
// How often the disk is looked at again while what its rows show holds: a
// disk plugged or pulled shows within a tenth of a second, and the screen is
// drawn again only when it changes.
constexpr milliseconds kDiskLookPause{100};
constexpr const char* kNoDiskText = "未检测到U盘";

bool otg_supported() {
  char support[8];
  return ft::read_attr(kSupportPath, support, sizeof support) > 0 && support[0] == '1';
}

bool exists(const char* path) {
  struct stat st;
  return ft::stat_path(path, &st) == 0;
}

}  // namespace

int otg_cable_state(const char* status) {
  if (strstr(status, "low") != nullptr) return 1;
  if (strstr(status, "hign") != nullptr) return 0;
  return -1;
}

int otg_port_mode(const char* mode) {
  if (strstr(mode, "Mode = 0x1") != nullptr) return 1;
  if (strstr(mode, "Mode = 0x0") != nullptr) return 0;
  return -1;
}

namespace {

// The worker: follows the cable, the port's mode and the disk until the
// screen's wait returns. Refuses the pass while no disk is seen; gives the
// back verdict when the phone has no OTG, and fails once the cable's time is
// up. (Its log lines carry its name.)
int otg_check_thread(const std::stop_token& stop, KeyPolicy& keys) {
  int cable_seen = 0;
  int cable_countdown = kCableSeconds;
  int disk_countdown = kDiskSeconds;
  unsigned long disk_size = 0;
  int disk_row = 5;
  std::string disk_shown;  // what the disk rows show since the cable was seen
  char line[64];

  while (!stop.stop_requested()) {
    if (!otg_supported()) {
      set_color_index(COLOR_RED);
      ui_show_text(3, 0, "不支持OTG功能");
      flip_screen();
      if (!sleep_for(stop, milliseconds(500))) return kNoVerdict;
      keys.pass_refused = true;
      return RESULT_BACK;
    }

    char status[5];  // 4 bytes and the terminating zero, anew every time
    ft::read_attr(kStatusPath, status, sizeof status);

    const int cable = otg_cable_state(status);
    if (cable == 1) {  // a cable is plugged
      if (cable_seen == 0) {
        disk_shown.clear();
        ui_clear_rows(3, 2);
        set_color_index(COLOR_GREEN);
        int row = ui_show_text(3, 0, "OTG线已插入");
        if (!sleep_for(stop, milliseconds(500))) return kNoVerdict;
        char mode[13];
        ft::read_attr(kModePath, mode, sizeof mode);
        bool host = false;
        const int port = otg_port_mode(mode);
        if (port == 1) {
          LOGD("mmitest %s  Mode = 0x1\n", kModePath);
          row = ui_show_text(row, 0, "HOST端");
          host = true;
        } else if (port == 0) {
          row = ui_show_text(row, 0, "DEVICE端");
        }
        flip_screen();
        if (!host) {  // seen again next time, until the port turns host
          cable_countdown = kCableSeconds;
          disk_countdown = kDiskSeconds;
          continue;
        }
        disk_countdown = kDiskSeconds;
        disk_row = row;
      } else {
        disk_row = 5;
      }

      if (exists(kDiskPath)) {
        char size_text[64];
        int len = ft::read_attr(kDiskSizePath, size_text, sizeof size_text);
        unsigned long sectors = 0;
        if (len > 0 && sectors_from_text(size_text, &sectors)) {
          disk_size = sectors;  // kept when nothing is read
        } else if (len > 0) {
          trim_line_end(size_text);
          LOGE("%s holds no sector count: \"%s\"" ERRNO_FMT "\n", kDiskSizePath, size_text, ERRNO_ARGS);
        }
        LOGD("%s /sys/block/sda/size value = %lu, read_len = %d \n\n", __func__, disk_size, len);
        snprintf(line, sizeof line, "%s %ld MB", "U盘容量:", sectors_to_mb(disk_size));
        // The same disk as shown: look again in a while.
        if (cable_seen == 1 && disk_shown == line) {
          if (!sleep_for(stop, kDiskLookPause)) return kNoVerdict;
          continue;
        }
        ui_clear_rows(disk_row, 4);
        set_color_index(COLOR_GREEN);
        int row = ui_show_text(disk_row, 0, "检测到U盘");
        ui_show_text(row, 0, line);
        flip_screen();
        disk_shown = line;
        keys.pass_refused = false;
        cable_seen = 1;
        cable_countdown = kCableSeconds;
        disk_countdown = kDiskSeconds;
      } else {
        // Still no disk after its count: the screen says so already.
        if (cable_seen == 1 && disk_shown == kNoDiskText) {
          if (!sleep_for(stop, kDiskLookPause)) return kNoVerdict;
          continue;
        }
        ui_clear_rows(disk_row, 4);
        set_color_index(COLOR_RED);
        while (disk_countdown > 0) {
          ui_clear_rows(disk_row, 1);
          set_color_index(COLOR_RED);
          snprintf(line, sizeof line, "%s, %ds", "正在检测U盘...", disk_countdown);
          ui_show_text(disk_row, 0, line);
          disk_countdown--;
          flip_screen();
          // A verdict ends the count at once: the handler is waiting to join.
          if (!sleep_for(stop, seconds(1))) return kNoVerdict;
        }
        ui_clear_rows(disk_row, 1);
        set_color_index(COLOR_RED);
        ui_show_text(disk_row, 0, kNoDiskText);
        flip_screen();
        disk_shown = kNoDiskText;
        cable_seen = 1;
        cable_countdown = kCableSeconds;
        keys.pass_refused = true;
      }
      continue;
    }

    if (cable == 0) {  // no cable
      disk_shown.clear();
      ui_clear_rows(3, 4);
      set_color_index(COLOR_RED);
      if (cable_countdown > 0) {
        cable_seen = 0;
        int row = ui_show_text(3, 0, "OTG线未插入");
        snprintf(line, sizeof line, "%s, %ds", "请在30s内插入OTG线及U盘", cable_countdown);
        ui_show_text(row, 0, line);
        cable_countdown--;
        flip_screen();
        if (!sleep_for(stop, seconds(1))) return kNoVerdict;
        keys.pass_refused = true;
        continue;
      }
      ui_show_text(3, 0, "未检测到U盘");
      flip_screen();
      if (!sleep_for(stop, seconds(1))) return kNoVerdict;
      return RESULT_FAIL;
    }
    // Any other status text: look again soon, without taking a whole core.
    sleep_for(stop, kUnknownStatusPause);
  }
  return kNoVerdict;
}

}  // namespace

int test_otg_start(const TestContext& ctx) {
  TestFrame frame(ctx, TEST_OTG);
  frame.open();
  set_color_index(COLOR_WHITE);
  ui_show_text(2, 0, "OTG测试开始：");
  flip_screen();
  // No pass before a disk has been seen, also in the worker's first second.
  KeyPolicy& keys = frame.keys();
  keys.pass_refused = true;
  // The worker draws at once: not before the wait has drawn the bar.
  if (!frame.start([&keys](std::stop_token stop) { return otg_check_thread(stop, keys); },
                   TestFrame::Start::kAfterBar))
    LOGE("mmitest create otg_check_thread failed." ERRNO_FMT "\n", ERRNO_ARGS);
  return frame.finish(frame.wait("成功", nullptr, "失败"));
}
