#include "core/log_capture.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "platform/log.h"
#include "platform/paths.h"
#include "platform/platform.h"

int test_printlog_thread(void) {
  LOGD("test_printlog_thread start\n");
  if (ft::access_path(kLogDir, F_OK) != 0) {
    if (ft::mkdir_path(kLogDir, 0777) != 0 && errno != EEXIST) {
      LOGE("mkdir /data/local/factorytest_log failed." ERRNO_FMT "\n", ERRNO_ARGS);
      return 0;
    }
  }
  if (ft::chmod_path(kLogDir, 0777) != 0) {
    LOGE("chmod /data/local/factorytest_log failed." ERRNO_FMT "\n", ERRNO_ARGS);
    return 0;
  }
  if (ft::access_path(kPreviousLog, F_OK) == 0 && ft::remove_path(kPreviousLog) != 0) {
    LOGE("remove failed." ERRNO_FMT "\n", ERRNO_ARGS);
    return 0;
  }
  if (ft::access_path(kCurrentLog, F_OK) == 0 && ft::rename_path(kCurrentLog, kPreviousLog) != 0) {
    LOGE("rename failed." ERRNO_FMT "\n", ERRNO_ARGS);
    return 0;
  }
  int fd = ft::open_path(kCurrentLog, O_RDWR | O_CREAT | O_CLOEXEC, 0777);
  if (fd < 0) {
    if (errno != EEXIST) {
      LOGE("creat /data/local/factorytest_log/factorytest.log failed." ERRNO_FMT "\n", ERRNO_ARGS);
      return 0;
    }
  } else {
    close(fd);
  }
  if (ft::chmod_path(kCurrentLog, 0777) != 0) {
    LOGE("chmod /data/local/factorytest_log/factorytest.log failed." ERRNO_FMT "\n", ERRNO_ARGS);
    return 0;
  }
  int status = ft::platform_system(kLogCaptureCommand);
  if (status == -1 || WIFSIGNALED(status) || (WIFEXITED(status) && WEXITSTATUS(status) != 0)) {
    LOGE("system failed." ERRNO_FMT "\n", ERRNO_ARGS);
    return 0;
  }
  ft::platform_system("sync");
  return 1;
}

void* printlog_thread_entry(void*) {
  test_printlog_thread();
  return nullptr;
}
