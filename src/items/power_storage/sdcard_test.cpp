// SD card test: judges by itself. The card's first partition must open, its
// size must be readable, and a file written into the external storage folder
// (after the card is mounted there) must read back unchanged.
#include "items/power_storage/sdcard_test.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "core/test_case.h"
#include "core/test_frame.h"
#include "core/test_registry.h"
#include "items/power_storage/storage_size.h"
#include "platform/files.h"
#include "platform/log.h"
#include "platform/platform.h"
#include "ui/graphics.h"
#include "ui/test_screen.h"

namespace {

constexpr const char* kCardPartition = "/dev/block/mmcblk1p1";
constexpr const char* kCardSize = "/sys/block/mmcblk1/size";
constexpr const char* kCardPlatformDevice = "/dev/block/platform/sdio_sd/mmcblk1p1";
constexpr const char* kMountPoint = "/storage/sdcard0";
constexpr const char* kFsType = "vfat";
constexpr const char* kPretestMount = "mount -t vfat /dev/block/mmcblk1p1  /sdcard";
constexpr int kPlatformDeviceTries = 6;
constexpr size_t kPatternSize = 512;
constexpr size_t kPathSize = 4096;

int show_line(int row, int color, const char* text) {
  set_color_index(color);
  int next = ui_show_text(row, 0, text);
  flip_screen();
  return next;
}

// The ending shared by every outcome: the verdict line, a second to read it,
// and the verdict stored.
int finish(TestFrame& frame, int row, bool passed) {
  int verdict = show_verdict_line(row, passed);
  flip_screen();
  sleep(1);
  return frame.finish(verdict);
}

// Waits for the card's platform device; true when it opened.
bool wait_platform_device() {
  for (int attempt = 0; attempt < kPlatformDeviceTries; attempt++) {
    ft::DeviceFd fd(ft::dev_open(kCardPlatformDevice, O_RDONLY));
    if (fd.valid()) return true;
    LOGD_AS("test_sdcard_start", "open %s failed, times:%d\n", kCardPlatformDevice, attempt);
    if (attempt + 1 < kPlatformDeviceTries) sleep(1);
  }
  LOGD_AS("test_sdcard_start", "open %s failed, try times exceed the max open times\n", kCardPlatformDevice);
  return false;
}

}  // namespace

int sdcard_rw(void) {
  char dir[kPathSize];
  if (ft::platform().get_env("SECONDARY_STORAGE", dir, sizeof dir) < 0 &&
      ft::platform().get_env("EXTERNAL_STORAGE", dir, sizeof dir) < 0) {
    LOGE("mmitest Can't find the external storage environment" ERRNO_FMT "\n", ERRNO_ARGS);
    return -1;
  }
  char path[kPathSize];
  // A folder name too long for the path would put the file elsewhere.
  const bool whole = snprintf(path, sizeof path, "%s/test.txt", dir) < static_cast<int>(sizeof path);
  LOGD("mmitest the sdcard_testfile : %s\n", path);

  if (!whole) errno = ENAMETOOLONG;
  ft::UniqueFd fd(whole ? ft::platform().open_file(path, O_RDWR | O_CREAT, 0666) : -1);
  if (!fd.valid()) {
    LOGE("create %s failed" ERRNO_FMT "\n", path, ERRNO_ARGS);
    return -1;
  }
  unsigned char pattern[kPatternSize];
  for (size_t i = 0; i < kPatternSize; i++) pattern[i] = static_cast<unsigned char>(i % 256);
  if (ft::write_all(fd.get(), pattern, sizeof pattern) != static_cast<ssize_t>(sizeof pattern)) {
    LOGE("write data failed" ERRNO_FMT "\n", ERRNO_ARGS);
    return -1;
  }
  unsigned char back[kPatternSize] = {};
  ssize_t got = -1;
  if (lseek(fd.get(), 0, SEEK_SET) == 0) got = ft::read_all(fd.get(), back, sizeof back);
  if (got != static_cast<ssize_t>(sizeof back) || memcmp(back, pattern, sizeof pattern) != 0) {
    if (got >= 0) {
      // The read itself went well: errno would tell nothing about the card.
      if (got < static_cast<ssize_t>(sizeof back)) {
        LOGD("mmitest the card gave back %zd of %zu bytes\n", got, sizeof back);
      } else {
        size_t at = 0;
        while (back[at] == pattern[at]) at++;
        LOGD("mmitest the card gave back other bytes from offset %zu on\n", at);
      }
      errno = EIO;
    }
    LOGE("read data failed" ERRNO_FMT "\n", ERRNO_ARGS);
    return -1;
  }
  return 0;  // the test file stays on the card
}

int test_sdcard_start(const TestContext& ctx) {
  TestFrame frame(ctx, TEST_SDCARD);
  frame.open();
  int row = show_line(2, COLOR_WHITE, "存储卡测试开始：");

  ft::DeviceFd card(ft::dev_open(kCardPartition, O_RDWR));
  if (!card.valid()) {
    LOGE("open %s failed" ERRNO_FMT "\n", kCardPartition, ERRNO_ARGS);
    row = show_line(row, COLOR_RED, "未检测到存储卡");
    return finish(frame, row, false);
  }
  row = show_line(row, COLOR_GREEN, "检测到存储卡");

  char size_text[64];
  int len = ft::read_attr(kCardSize, size_text, sizeof size_text);
  if (len <= 0) {
    if (len < 0) {
      LOGE("open %s failed" ERRNO_FMT "\n", kCardSize, ERRNO_ARGS);
    } else {
      LOGE("read %s failed,read_len=%d" ERRNO_FMT "\n", kCardSize, len, ERRNO_ARGS);
    }
    row = show_line(row, COLOR_RED, "存储卡容量检测失败!");
    return finish(frame, row, false);
  }
  unsigned long sectors = 0;
  if (!sectors_from_text(size_text, &sectors)) {  // "0", "-1" or garbage is no card size
    trim_line_end(size_text);
    LOGE("%s holds no sector count: \"%s\", read_len = %d" ERRNO_FMT "\n", kCardSize, size_text, len,
         ERRNO_ARGS);
    row = show_line(row, COLOR_RED, "存储卡容量检测失败!");
    return finish(frame, row, false);
  }
  LOGD("%s value = %lu, read_len = %d\n", kCardSize, sectors, len);
  row = show_line(row, COLOR_GREEN, "存储卡容量:");
  char mb[64];
  snprintf(mb, sizeof mb, "%ld MB", sectors_to_mb(sectors));
  row = show_line(row, COLOR_GREEN, mb);

  if (!wait_platform_device()) return finish(frame, row, false);

  if (ft::platform().mount(kCardPlatformDevice, kMountPoint, kFsType, 0, nullptr) != 0)
    LOGE("%s mount failed" ERRNO_FMT "\n", kCardPlatformDevice, ERRNO_ARGS);  // it may be mounted already

  if (sdcard_rw() != 0) {
    row = show_line(row, COLOR_RED, "读写测试失败!");
    return finish(frame, row, false);
  }
  row = show_line(row, COLOR_GREEN, "读写测试成功!");
  return finish(frame, row, true);
}

int test_sdcard_pretest(const TestContext& ctx) {
  ft::platform_system(kPretestMount);  // its outcome does not matter: the card may be mounted
  ft::DeviceFd card(ft::dev_open(kCardPartition, O_RDWR));
  const int verdict = card.valid() ? RESULT_PASS : RESULT_FAIL;
  ctx.store.save(TEST_SDCARD, verdict);  // a check without a screen: no frame
  return verdict;
}
