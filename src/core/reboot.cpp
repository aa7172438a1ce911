#include "core/reboot.h"

#include <cutils/android_reboot.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

#include "platform/files.h"
#include "platform/log.h"
#include "platform/paths.h"

int phone_reboot(void) {
  LOGD("==== phone_reboot enter ====\n\n");
  sync();
  android_reboot(ANDROID_RB_RESTART2, 0, "normal");
  return 0;
}

int phone_shutdown(void) {
  time_t start = time(nullptr);
  if (ft::mkdir_path(kRecoveryDir, 0777) != 0 && errno != EEXIST)
    LOGE("mkdir /cache/recovery/ failed." ERRNO_FMT "\n", ERRNO_ARGS);
  // Truncated: a longer command file left from before must not leave stale
  // arguments behind the new ones for recovery to act on.
  int fd = ft::open_path(kRecoveryCommandFile, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0777);
  if (fd < 0) {
    LOGE("open /cache/recovery/command failed" ERRNO_FMT "\n", ERRNO_ARGS);
    return -1;
  }
  if (ft::write_all(fd, kRecoveryArgs1, sizeof kRecoveryArgs1) != sizeof kRecoveryArgs1 ||
      ft::write_all(fd, kRecoveryArgs2, sizeof kRecoveryArgs2) != sizeof kRecoveryArgs2)
    LOGE("write /cache/recovery/command failed" ERRNO_FMT "\n", ERRNO_ARGS);
  sync();
  close(fd);
  LOGD("mmitest select menu = <%s> consume time = %d\n", "< 恢复出厂设置",
       static_cast<int>(time(nullptr) - start));
  usleep(200 * 1000);
  android_reboot(ANDROID_RB_RESTART2, 0, "recovery");
  return 0;
}
