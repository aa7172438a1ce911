#include "items/power_storage/otg_test.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "core/test_case.h"
#include "core/test_frame.h"
#include "core/test_registry.h"
#include "items/power_storage/storage_size.h"
#include "platform/files.h"
#include "platform/log.h"
#include "platform/paths.h"
#include "ui/graphics.h"
#include "ui/menu.h"
#include "ui/test_run.h"
#include "ui/test_screen.h"

std::atomic<int> power_storage::otg_test_running{0};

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
// The pause after a status text that is neither "low" nor "hign".
constexpr useconds_t kUnknownStatusPauseUs = 10 * 1000;

std::atomic<int>& running = power_storage::otg_test_running;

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

void* otg_check_thread(void* arg) {
  int cable_seen = 0;
  int cable_countdown = kCableSeconds;
  int disk_countdown = kDiskSeconds;
  unsigned long disk_size = 0;
  int disk_row = 5;
  char line[64];

  while (running.load() == 1) {
    if (!otg_supported()) {
      set_color_index(COLOR_RED);
      ui_show_text(3, 0, "不支持OTG功能");
      flip_screen();
      usleep(500 * 1000);
      ui::pass_disabled = 1;
      queue_verdict_key(RESULT_BACK);
      continue;
    }

    char status[5];  // 4 bytes and the terminating zero, anew every time
    ft::read_attr(kStatusPath, status, sizeof status);

    const int cable = otg_cable_state(status);
    if (cable == 1) {  // a cable is plugged
      if (cable_seen == 0) {
        ui_clear_rows(3, 2);
        set_color_index(COLOR_GREEN);
        int row = ui_show_text(3, 0, "OTG线已插入");
        usleep(500 * 1000);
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

      ui_clear_rows(disk_row, 4);
      set_color_index(COLOR_GREEN);
      if (exists(kDiskPath)) {
        int row = ui_show_text(disk_row, 0, "检测到U盘");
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
        ui_show_text(row, 0, line);
        flip_screen();
        ui::pass_disabled = 0;
        cable_seen = 1;
        cable_countdown = kCableSeconds;
        disk_countdown = kDiskSeconds;
      } else {
        set_color_index(COLOR_RED);
        // A verdict ends the count at once: the handler is waiting to join.
        while (disk_countdown > 0 && running.load() == 1) {
          ui_clear_rows(disk_row, 1);
          set_color_index(COLOR_RED);
          snprintf(line, sizeof line, "%s, %ds", "正在检测U盘...", disk_countdown);
          ui_show_text(disk_row, 0, line);
          disk_countdown--;
          flip_screen();
          sleep(1);
        }
        if (disk_countdown == 0) {
          ui_clear_rows(disk_row, 1);
          set_color_index(COLOR_RED);
          ui_show_text(disk_row, 0, "未检测到U盘");
          flip_screen();
        }
        cable_seen = 1;
        cable_countdown = kCableSeconds;
        ui::pass_disabled = 1;
      }
      continue;
    }

    if (cable == 0) {  // no cable
      ui_clear_rows(3, 4);
      set_color_index(COLOR_RED);
      if (cable_countdown > 0) {
        cable_seen = 0;
        int row = ui_show_text(3, 0, "OTG线未插入");
        snprintf(line, sizeof line, "%s, %ds", "请在30s内插入OTG线及U盘", cable_countdown);
        ui_show_text(row, 0, line);
        cable_countdown--;
        flip_screen();
        sleep(1);
        ui::pass_disabled = 1;
        continue;
      }
      ui_show_text(3, 0, "未检测到U盘");
      flip_screen();
      sleep(1);
      queue_verdict_key(RESULT_FAIL);
      return nullptr;
    }
    // Any other status text: look again soon, without taking a whole core.
    usleep(kUnknownStatusPauseUs);
  }
  return nullptr;
}

int test_otg_start(const TestContext& ctx) {
  open_test_screen(TEST_OTG);
  set_color_index(COLOR_WHITE);
  ui_show_text(2, 0, "OTG测试开始：");
  flip_screen();
  // No pass before a disk has been seen, also in the worker's first second.
  ui::pass_disabled = 1;
  running = 1;
  TestRun run;
  // The worker draws at once: not before the wait has drawn the bar.
  if (!run.start([&run] {
        run.await_wait([] { return running.load() == 1; });
        otg_check_thread(nullptr);
      }))
    LOGE("mmitest create otg_check_thread failed." ERRNO_FMT "\n", ERRNO_ARGS);
  usleep(10 * 1000);
  int verdict = run.wait("成功", nullptr, "失败");
  running = 0;
  run.stop();
  // The worker may have refused the pass again after the wait had cleared
  // the flag; it must not reach the next screen.
  ui::pass_disabled = 0;
  finish_test(ctx, TEST_OTG, verdict & 0xff);
  return verdict;
}
