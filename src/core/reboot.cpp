#include "core/reboot.h"

#include <cutils/android_reboot.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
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
  // The folder is made and reached without following a link at any step: a
  // link planted at "/cache/recovery" would carry the command elsewhere.
  if (ft::make_folder(kRecoveryDir, 0777) != 0)
    LOGE("mkdir /cache/recovery/ failed." ERRNO_FMT "\n", ERRNO_ARGS);
  // The command file is replaced as a whole: a longer file left from before
  // cannot leave stale arguments behind the new ones, and a link, FIFO or
  // other file planted in the recovery folder is replaced rather than
  // written through or opened.
  const ft::EntryKind kind = ft::entry_kind(kRecoveryCommandFile);
  if (kind == ft::EntryKind::link) {
    LOGE("mmitest %s is a symbolic link, not followed: the file is put in its place\n", kRecoveryCommandFile);
  } else if (kind == ft::EntryKind::other) {
    LOGE("mmitest %s is %s, not a regular file: the file is put in its place\n", kRecoveryCommandFile,
         ft::entry_kind_name(kRecoveryCommandFile, kind));
  }
  char command[kRecoveryCommandSize];
  memcpy(command, kRecoveryArgs1, sizeof kRecoveryArgs1);
  memcpy(command + sizeof kRecoveryArgs1, kRecoveryArgs2, sizeof kRecoveryArgs2);
  ft::ReplaceStatus st;
  if (ft::replace_file(kRecoveryCommandFile, command, sizeof command, ft::ReplaceOptions{0777}, &st) != 0) {
    // Without the whole command the recovery would not wipe the phone: it
    // is not started, and the root menu comes back.
    if (!st.created) {
      LOGE("open /cache/recovery/command failed" ERRNO_FMT "\n", ERRNO_ARGS);
    } else {
      LOGE("write /cache/recovery/command failed" ERRNO_FMT "\n", ERRNO_ARGS);
    }
    return -1;
  }
  sync();
  LOGD("mmitest select menu = <%s> consume time = %d\n", "< 恢复出厂设置",
       static_cast<int>(time(nullptr) - start));
  usleep(200 * 1000);
  android_reboot(ANDROID_RB_RESTART2, 0, "recovery");
  return 0;
}
