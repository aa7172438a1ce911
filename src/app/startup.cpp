/*
 * Brings the program up in sequence and ends in the root menu. When the kernel command line asks
 * for it, start-up first blocks until the modem service reports the modem alive. Log capture,
 * modem initialisation and one reader per autofeedback channel then run on detached threads beside
 * the menu. Those readers take their descriptors from static storage, which outlives them.
 */
#include "app/startup.h"

#include <cutils/sockets.h>
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "config/config.h"
#include "core/log_capture.h"
#include "core/reboot.h"
#include "core/results.h"
#include "items/modem/modem.h"
#include "items/modem/phone_info.h"
#include "platform/files.h"
#include "platform/log.h"
#include "platform/paths.h"
#include "platform/platform.h"
#include "platform/properties.h"
#include "ui/menu.h"

int startup::control_fd = -1;
char startup::tel_autofeedback_port[kAutofeedbackChannels][64];
int startup::tel_autofeedback_fd[kAutofeedbackChannels] = {-1, -1};

namespace {

constexpr const char* kControlSocket = "control_modem";

// Adapts the reader to the signature pthread_create requires; calling it through a cast function
// pointer of another type would be undefined behaviour.
void* channel_thread(void* arg) { return test_channel_init(static_cast<const int*>(arg)); }

// Starts a thread that is never joined; on failure errno holds the reason.
bool start_detached(void* (*body)(void*), void* arg) {
  pthread_t t;
  if (int rc = pthread_create(&t, nullptr, body, arg); rc != 0) {
    // pthread_create returns its error code and does not set errno, while the callers log errno.
    errno = rc;
    return false;
  }
  pthread_detach(t);
  return true;
}

}  // namespace

// Returns 1 only for the exact value "shutdown"; an unreadable or empty command line, or one with
// no "modem=", gives 0 and start-up goes on without waiting for the modem.
int factrory_parse_cmdline(void) {
  ft::UniqueFd fd(ft::open_path("/proc/cmdline", O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) {
    LOGD("/proc/cmdline open error\n");
    return 0;
  }
  char buf[4096];
  memset(buf, 0, sizeof buf);
  // One byte is held back so that the terminator at buf[n] still fits when the text fills the
  // buffer.
  ssize_t n = ft::read_all(fd.get(), buf, sizeof buf - 1);
  if (n <= 0) {
    LOGD("cmdline modem=NULL\n");
    return 0;
  }
  buf[n] = '\0';
  LOGD("cmdline %s\n", buf);
  char* word = strstr(buf, "modem=");
  if (word == nullptr) {
    LOGD("cmdline 'modem=' is not exist\n");
    return 0;
  }
  char* value = word + strlen("modem=");
  // The kernel ends /proc/cmdline with a line end, so the value ends at the
  // next space or line end (or the end of the text): "modem=shutdown" as the
  // last word still reads "shutdown".
  size_t len = strcspn(value, " \n");
  LOGD("cmdline len = %d, str=%.*s\n", static_cast<int>(len), static_cast<int>(len), value);
  // Comparing the length first rejects prefixes: "modem=shut" has len 4 and an empty value len 0,
  // and strncmp alone would accept both.
  return (len == strlen("shutdown") && strncmp(value, "shutdown", len) == 0) ? 1 : 0;
}

// Blocks the caller with no time limit, until a message says the modem is alive.
void detect_modem_control(void) {
  std::string name = ft::map_socket_name(kControlSocket);
  for (;;) {
    LOGD("try to connect socket %s...\n", kControlSocket);
    do {
      // Pauses 10 ms before each attempt, so a service that is not up yet does not make this a
      // busy loop.
      usleep(10 * 1000);
      startup::control_fd = socket_local_client(name.c_str(), ANDROID_SOCKET_NAMESPACE_ABSTRACT, SOCK_STREAM);
      LOGD("connect socket %s control_fd=%d\n", kControlSocket, startup::control_fd);
    } while (startup::control_fd < 0);
    LOGD("connect socket %s success\n", kControlSocket);
    for (;;) {
      int said = read_modem_control_message(startup::control_fd);
      // Any other message keeps the connection open and waits for the next one. Both remaining
      // results close it: 1 ends the wait, -1 goes back to connecting.
      if (said == 0) continue;
      close(startup::control_fd);
      startup::control_fd = -1;
      if (said == 1) return;
      break;  // reconnect
    }
  }
}

int read_modem_control_message(int fd) {
  char buf[128];
  memset(buf, 0, sizeof buf);
  LOGD("Monioring modem state on socket %s...\n", kControlSocket);
  ssize_t n;
  do {
    // Reads at most 127 bytes into the zeroed buffer, so the text stays terminated for strstr.
    n = read(fd, buf, sizeof buf - 1);
    LOGD("read %d from fd %d\n", static_cast<int>(n), fd);
  } while (n < 0 && errno == EINTR);
  // A read of 0 means the peer closed the connection; it is reported like an error, and the caller
  // reconnects.
  if (n <= 0) return -1;
  LOGD("read numRead=%d, buf=%s\n", static_cast<int>(n), buf);
  return strstr(buf, "Modem Alive") != nullptr ? 1 : 0;
}

ssize_t drain_autofeedback(int fd) {
  char buf[2048];
  ssize_t n;
  do {
    memset(buf, 0, sizeof buf);
    n = read(fd, buf, sizeof buf);
  } while (n > 0);
  return n;
}

// Loops for the life of the thread. The descriptor is read through the pointer on each round, and
// the one-second sleep limits the logging when reads fail at once, as they do on -1.
void* test_channel_init(const int* fd) {
  for (;;) {
    drain_autofeedback(*fd);
    LOGE("mmitest [fp:%d] read stty_lte0 length error" ERRNO_FMT "\n", *fd, ERRNO_ARGS);
    sleep(1);
  }
}

void test_tel_init(void) {
  memset(startup::tel_autofeedback_port, 0, sizeof startup::tel_autofeedback_port);
  char value[PROPERTY_VALUE_MAX];
  // An unset property yields the default, which is not "1", so the stty_w paths are chosen.
  property_get("persist.modem.l.enable", value, "not_find");
  bool lte = strcmp(value, "1") == 0;
  snprintf(startup::tel_autofeedback_port[0], sizeof startup::tel_autofeedback_port[0], "%s",
           lte ? "/dev/stty_lte0" : "/dev/stty_w0");
  snprintf(startup::tel_autofeedback_port[1], sizeof startup::tel_autofeedback_port[1], "%s",
           lte ? "/dev/stty_lte3" : "/dev/stty_w3");
  for (int n = 0; n < kAutofeedbackChannels; n++) {
    LOGD("n=%d tel_autofeedback_port[%d] =%s\n", kAutofeedbackChannels, n, startup::tel_autofeedback_port[n]);
    startup::tel_autofeedback_fd[n] = ft::open_path(startup::tel_autofeedback_port[n], O_RDWR | O_CLOEXEC);
    if (startup::tel_autofeedback_fd[n] < 0) {
      LOGE("open readback channel %d faild" ERRNO_FMT "\n", n, ERRNO_ARGS);
      startup::tel_autofeedback_fd[n] = -1;
    }
    // Passes the address of the static array element, not of a local, because the thread keeps
    // using it after this function returns. A reader is started even for a channel that failed to
    // open.
    if (!start_detached(channel_thread, &startup::tel_autofeedback_fd[n]))
      LOGE("mmitest read %s thread start failed." ERRNO_FMT "\n", startup::tel_autofeedback_port[n], ERRNO_ARGS);
  }
}

void factorytest_main(void) {
  LOGD_AS("main", "==== factory test start ====\n");
  if (!start_detached(printlog_thread_entry, nullptr))
    LOGE_AS("main", "mmitest test_printlog_thread start failed." ERRNO_FMT "\n", ERRNO_ARGS);
  // Runs before the UI is initialised, so nothing is painted while the wait for the modem lasts.
  if (factrory_parse_cmdline() == 1) detect_modem_control();
  if (!start_detached(modem_init_func, nullptr))
    LOGE_AS("main", "mmitest create modem_init_func thread failed." ERRNO_FMT "\n", ERRNO_ARGS);
  ui_init();
  ui_paint_initial();
  test_tel_init();
  parse_config();
  // Temporaries that a kill or power cut left beside the records written
  // outside the result folder (test_result_mkdir cleans its own).
  for (const char* record : {kBtMacData, kWifiMacData, kRecoveryCommandFile})
    ft::remove_stale_temporaries(record, "main");
  test_result_mkdir();
  read_bin();
  show_root_menu();
}
