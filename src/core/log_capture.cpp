#include "core/log_capture.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "platform/files.h"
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
  // The folder's mode is set on a descriptor of the folder itself: a link
  // standing in its place is not followed.
  ft::UniqueFd dir(ft::open_path(kLogDir, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!dir.valid() && ft::is_link_path(kLogDir)) {
    LOGE("mmitest %s is a symbolic link, not followed\n", kLogDir);
    return 0;
  }
  if (!dir.valid() || fchmod(dir.get(), 0777) != 0) {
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
  // The log file is made and its mode set through one descriptor, never by
  // path: a link planted in the folder is removed, not followed.
  ft::UniqueFd log(ft::open_path(kCurrentLog, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0777));
  if (!log.valid() && errno == ELOOP && ft::is_link_path(kCurrentLog)) {
    LOGE("mmitest %s is a symbolic link, not followed: the file is put in its place\n", kCurrentLog);
    if (ft::remove_path(kCurrentLog) == 0)
      log.reset(ft::open_path(kCurrentLog, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0777));
  }
  if (!log.valid()) {
    LOGE("creat /data/local/factorytest_log/factorytest.log failed." ERRNO_FMT "\n", ERRNO_ARGS);
    return 0;
  }
  if (fchmod(log.get(), 0777) != 0) {
    LOGE("chmod /data/local/factorytest_log/factorytest.log failed." ERRNO_FMT "\n", ERRNO_ARGS);
    return 0;
  }
  log.reset();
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
