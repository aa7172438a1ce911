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
  // Every step reaches the folder without following a link, from "/" down:
  // a link planted as the folder, or above it, is never followed.
  if (ft::entry_kind(kLogDir) == ft::EntryKind::missing) {
    if (ft::make_folder(kLogDir, 0777) != 0 && errno != EEXIST) {
      LOGE("mkdir /data/local/factorytest_log failed." ERRNO_FMT "\n", ERRNO_ARGS);
      return 0;
    }
  }
  // The folder's mode is set on a descriptor of the folder itself.
  ft::UniqueFd dir(ft::open_folder(kLogDir));
  if (!dir.valid()) {
    const ft::EntryKind kind = ft::entry_kind(kLogDir);
    if (kind == ft::EntryKind::link || kind == ft::EntryKind::unreachable) {
      LOGE("mmitest %s is %s, not followed\n", kLogDir, ft::entry_kind_name(kLogDir, kind));
      return 0;
    }
  }
  if (!dir.valid() || fchmod(dir.get(), 0777) != 0) {
    LOGE("chmod /data/local/factorytest_log failed." ERRNO_FMT "\n", ERRNO_ARGS);
    return 0;
  }
  // The logs are removed and renamed as entries: a link among them is
  // removed or renamed itself, never its target.
  if (ft::entry_kind(kPreviousLog) != ft::EntryKind::missing && ft::remove_entry(kPreviousLog, true) != 0) {
    LOGE("remove failed." ERRNO_FMT "\n", ERRNO_ARGS);
    return 0;
  }
  if (ft::entry_kind(kCurrentLog) != ft::EntryKind::missing &&
      ft::rename_entry(kCurrentLog, kPreviousLog) != 0) {
    LOGE("rename failed." ERRNO_FMT "\n", ERRNO_ARGS);
    return 0;
  }
  // The log file is made and its mode set through one descriptor, never by
  // path: a link, FIFO or other file planted in its place meanwhile is
  // removed, not followed or opened.
  ft::EntryKind kind;
  ft::UniqueFd log(ft::open_fixed(kCurrentLog, O_RDWR | O_CREAT, 0777, __func__, &kind));
  if (!log.valid() && kind != ft::EntryKind::missing && kind != ft::EntryKind::regular &&
      kind != ft::EntryKind::folder && kind != ft::EntryKind::unreachable) {
    LOGE("mmitest %s: the file is put in its place\n", kCurrentLog);
    if (ft::remove_entry(kCurrentLog) == 0)
      log.reset(ft::open_fixed(kCurrentLog, O_RDWR | O_CREAT | O_EXCL, 0777, __func__));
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
