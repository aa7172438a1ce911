/*
 * Scans the numbered input event nodes in ascending order, asks each one's driver for its device
 * name and hands back the first descriptor whose name contains the wanted text, still open for the
 * caller.
 */
#include "platform/input_lookup.h"

#include <fcntl.h>
#include <linux/input.h>
#include <sys/ioctl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/log.h"
#include "platform/paths.h"
#include "platform/platform.h"

namespace {

constexpr int kEventDevices = 10;  // event0 .. event9
constexpr int kDeviceNameBytes = 32;

}  // namespace

int get_sensor_name(const char* name) {
  for (int n = 0; n < kEventDevices; n++) {
    char path[32];
    snprintf(path, sizeof path, "/dev/input/event%d", n);
    LOGD("input evt name = %s\n", path);
    struct stat st;
    // A failed stat ends the whole scan, whereas a node that exists but will not open is only
    // skipped.
    if (ft::stat_path(path, &st) != 0) {
      LOGE("stat '%s' error!" ERRNO_FMT "\n", path, ERRNO_ARGS);
      return -1;
    }
    int fd = ft::dev_open(path, O_RDONLY);
    if (fd < 0) {
      LOGE("Failed to open %s" ERRNO_FMT "\n", path, ERRNO_ARGS);
      continue;
    }
    char dev_name[kDeviceNameBytes] = {};
    // The driver is offered 31 of the 32 bytes, so the last one stays free for the terminator that
    // strstr needs.
    int len = ft::dev_ioctl(fd, EVIOCGNAME(kDeviceNameBytes - 1), dev_name);
    dev_name[kDeviceNameBytes - 1] = '\0';
    if (len > 0 && strstr(dev_name, name) != nullptr) {
      LOGD("open '%s' OK\n", dev_name);
      // O_NONBLOCK set through the device calls, like every other call on the
      // device (FIONBIO sets the same status flag as fcntl's F_SETFL).
      int on = 1;
      if (ft::dev_ioctl(fd, FIONBIO, &on) < 0)
        LOGE("fcntl: set to nonblock error!" ERRNO_FMT "\n", ERRNO_ARGS);
      return fd;
    }
    LOGD("input evt name = %s, dev name = %s\n", path, dev_name);
    // Only a device that did not match is closed here; the matching one has already been returned
    // open.
    ft::dev_close(fd);
  }
  return -1;
}
