/*
 * Looks up the internal storage device, reads its sector count from sysfs and shows the capacity.
 * A pass needs both the device entry and a count that parses; a failure at either step leaves the
 * result at fail. Both outcomes then share the verdict line, a one-second pause and the frame's
 * finish.
 */
#include "items/power_storage/emmc_test.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "core/test_case.h"
#include "core/test_frame.h"
#include "core/test_registry.h"
#include "items/power_storage/storage_size.h"
#include "platform/files.h"
#include "platform/log.h"
#include "platform/paths.h"
#include "ui/graphics.h"
#include "ui/test_screen.h"

namespace {
constexpr const char* kEmmcDevice = "/sys/block/mmcblk0";
constexpr const char* kEmmcSize = "/sys/block/mmcblk0/size";
}  // namespace

int test_emmc_start(const TestContext& ctx) {
  TestFrame frame(ctx, TEST_EMMC);
  frame.open();
  flip_screen();

  char line[64] = {};
  int row = 2;
  bool passed = false;
  struct stat st;
  if (ft::stat_path(kEmmcDevice, &st) != 0) {
    snprintf(line, sizeof line, "%s%s", "卡状态:", "无内部存储卡");
    set_color_index(COLOR_RED);
    row = ui_show_text(row, 0, line);
    flip_screen();
  } else {
    snprintf(line, sizeof line, "%s%s", "卡状态:", "有内部存储卡");
    set_color_index(COLOR_GREEN);
    row = ui_show_text(row, 0, line);
    flip_screen();
    char size_text[64];
    int len = ft::read_attr(kEmmcSize, size_text, sizeof size_text);
    unsigned long sectors = 0;
    // An empty or failed read skips both branches, so the test fails with no capacity row and no
    // log line here.
    if (len > 0 && sectors_from_text(size_text, &sectors)) {
      LOGD("sys/block/mmcblk0/size value = %f, read_len = %d \n", static_cast<double>(sectors), len);
      // 61071360 sectors are 30535680 KiB, then 29820 MiB, shown as 29.12 GB.
      snprintf(line, sizeof line, "%s %4.2f GB",
               "内部存储容量:", static_cast<double>(sectors_to_gb(sectors)));
      row = ui_show_text(row, 0, line);
      flip_screen();
      passed = true;
    } else if (len > 0) {  // read, but no size: "0", "-1" or garbage would show as a device
      // Trimmed only after parsing has failed, so the closing quote stays on the log line; errno
      // still holds the parser's reason.
      trim_line_end(size_text);
      LOGE("sys/block/mmcblk0/size holds no sector count: \"%s\", read_len = %d" ERRNO_FMT "\n", size_text,
           len, ERRNO_ARGS);
    }
  }
  int verdict = show_verdict_line(row, passed);
  flip_screen();
  sleep(1);
  return frame.finish(verdict);
}
