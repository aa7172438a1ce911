// Wi-Fi test: loads the driver, starts and connects to the supplicant, scans.
#include "items/wireless/wifi_test.h"

#include <linux/input.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <thread>

#include "core/test_frame.h"
#include "core/test_case.h"
#include "core/test_registry.h"
#include "platform/log.h"
#include "platform/wifi.h"
#include "ui/graphics.h"
#include "ui/menu.h"
#include "ui/test_screen.h"

namespace wifi {
WifiAp wifi_aps[kWifiMaxAps];
std::atomic<int> wifi_ap_count{0};
std::atomic<int> sStatus{0};
sem_t wifi_scan_sem;
std::mutex wifi_scan_mutex;
std::condition_variable wifi_scan_cond;
}  // namespace wifi

using namespace wifi;

namespace {

// Whether the supplicant's event loop is to go on; the loop is not joined
// (a supplicant that never sends another event would hold the close).
std::atomic<int> wifi_event_loop_running{0};

constexpr int kConnectAttempts = 5;
constexpr int kCommandAttempts = 3;
constexpr int kScanAttempts = 3;
constexpr int kScanWaitS = 4;
constexpr int kEventSize = 128;
constexpr int kCommandSize = 64;
constexpr int kShortReplySize = 64;
constexpr int kResultReplySize = 4096;
constexpr int kColumnMax = 31;

// The semaphore lives for the whole process, created before its first use.
sem_t* scan_sem() {
  static bool created = [] { return sem_init(&wifi_scan_sem, 0, 0) == 0; }();
  (void)created;
  return &wifi_scan_sem;
}

void reset_scan_sem() {
  while (sem_trywait(scan_sem()) == 0) {
  }
}

void wait_scan_sem() {
  while (sem_wait(scan_sem()) != 0 && errno == EINTR) {
  }
}

// Closing Wi-Fi ends the scan thread at the step it is at: a command waiting
// for its reply, a pause between attempts or the wait for the scan-complete
// event. A scan thread belongs to the opening it was started under; once that
// is closed it stores nothing and posts nothing. Counted under
// wifi_scan_mutex, so that closing can wait until it has left.
std::atomic<unsigned> g_open_generation{1};
thread_local unsigned t_scan_generation = 0;  // 0: not a scan thread
int g_scan_threads = 0;
std::condition_variable g_scan_threads_done;
constexpr int kScanThreadExitWaitMs = 3000;

bool scan_cancelled() { return t_scan_generation != 0 && t_scan_generation != g_open_generation.load(); }

// Sleeps ms, or less when the scan thread's Wi-Fi is closed meanwhile.
void scan_pause(int ms) {
  std::unique_lock<std::mutex> lock(wifi_scan_mutex);
  wifi_scan_cond.wait_for(lock, std::chrono::milliseconds(ms), [] { return scan_cancelled(); });
}

void wifiEventLoop() {
  LOGD("---- wifiEventLoop enter ----\n");
  char event[kEventSize];
  while (wifi_event_loop_running.load() == 1) {
    int n = wifi_wait_for_event(event, kEventSize - 1);
    if (n > 0) {
      event[n] = '\0';
      if (strstr(event, "SCAN-RESULTS") != nullptr) {
        LOGD(".... scan complete ....\n");
        std::lock_guard<std::mutex> lock(wifi_scan_mutex);
        wifi_scan_cond.notify_all();
      }
      if (strstr(event, "TERMINATING") != nullptr) break;
    }
  }
  LOGD("---- wifiEventLoop exit ----\n");
}

void scan_thread_left() {
  std::lock_guard<std::mutex> lock(wifi_scan_mutex);
  if (--g_scan_threads == 0) g_scan_threads_done.notify_all();
}

void wifiScanThread(unsigned generation) {
  t_scan_generation = generation;
  // The records are filled here and copied out only while this opening
  // lasts, so that a scan closed under its feet writes nothing of it.
  WifiAp found[kWifiMaxAps];
  int count = 0;
  for (int i = 0; i < kScanAttempts && !scan_cancelled(); i++) {
    count = wifiSyncScanAP(found, kWifiMaxAps);
    if (scan_cancelled()) break;
    {
      std::lock_guard<std::mutex> lock(wifi_scan_mutex);
      if (scan_cancelled()) break;
      if (count > 0) memcpy(wifi_aps, found, sizeof found);
      wifi_ap_count = count;
    }
    if (count != 0) break;
    scan_pause(1400);
    LOGD("---- wifi retry scan ----\n");
  }
  {
    std::lock_guard<std::mutex> lock(wifi_scan_mutex);
    if (!scan_cancelled()) {
      sStatus &= ~WIFI_STATUS_SCANNING;
      if (wifi_ap_count.load() > 0) sStatus |= WIFI_STATUS_HAVE_RESULTS;
      LOGD_AS("wifiScanThread", "---- wifiScanThread exit: num = %d,sStatus=%d ----\n", wifi_ap_count.load(),
              sStatus.load());
      sem_post(scan_sem());
    } else {
      LOGE_AS("wifiScanThread", "---- wifiScanThread ended by wifi close ----\n");
    }
  }
  scan_thread_left();
}

// Copies one column of at most `max` characters into out (when given) and
// steps past it, its tab and a second tab right after it.
const char* read_column(const char* p, const char* end, char* out, int max) {
  int k = 0;
  while (p < end && *p != '\t') {
    if (out != nullptr && k < max) out[k++] = *p;
    p++;
  }
  if (out != nullptr) out[k] = '\0';
  if (p < end && *p == '\t') {
    p++;
    if (p < end && *p == '\t') p++;
  }
  return p;
}

void wifi_show_scan_list() {
  set_color_index(COLOR_YELLOW);
  ui_show_text(3, 1, "bssid  freq  signal  ssid");
  flip_screen();
  char line[128];
  for (int i = 0; i < wifi_ap_count.load() && i < kWifiMaxAps; i++) {
    set_color_index(COLOR_RED + i % 3);
    snprintf(line, sizeof line, "%.31s %d", wifi_aps[i].bssid, wifi_aps[i].freq);
    ui_show_text(4 + 2 * i, 1, line);
    snprintf(line, sizeof line, "%d %.63s", wifi_aps[i].sig, wifi_aps[i].ssid);
    ui_show_text(5 + 2 * i, 1, line);
  }
  flip_screen();
}

}  // namespace

int wifiGetStatus(void) {
  LOGD("status = %d\n", sStatus.load());
  return sStatus.load();
}

int eng_wifi_open(void) {
  LOGD_AS("eng_wifi_open", "---- wifi_open enter ----\n");
  if (is_wifi_driver_loaded()) eng_wifi_close();
  if (wifi_load_driver() != 0) {
    LOGE("wifi_load_driver fail!" ERRNO_FMT "\n", ERRNO_ARGS);
    return -1;
  }
  if (wifi_start_supplicant(0) != 0) {
    wifi_unload_driver();
    LOGE("wifi_start_supplicant fail!" ERRNO_FMT "\n", ERRNO_ARGS);
  }
  int left = kConnectAttempts;
  for (;;) {
    usleep(200 * 1000);
    if (wifi_connect_to_supplicant() == 0) break;
    left--;
    LOGE("wifi_connect_to_supplicant the %d th fail!" ERRNO_FMT "\n", left, ERRNO_ARGS);
    if (left == 0) {
      wifi_stop_supplicant(0);
      wifi_unload_driver();
      LOGE("wifi_connect_to_supplicant finally fail!" ERRNO_FMT "\n", ERRNO_ARGS);
      return -3;
    }
  }
  sStatus = 0;
  wifi_event_loop_running = 1;
  wifi_ap_count = -1;
  try {
    std::thread(wifiEventLoop).detach();
  } catch (const std::system_error&) {
    LOGE("create wifiEventLoop failed" ERRNO_FMT "\n", ERRNO_ARGS);
  }
  sStatus |= WIFI_STATUS_OPEN;
  sem_post(scan_sem());
  LOGD_AS("eng_wifi_open", "---- wifi_open exit ----\n");
  return 0;
}

int eng_wifi_close(void) {
  wifi_event_loop_running = 0;
  {
    std::lock_guard<std::mutex> lock(wifi_scan_mutex);
    g_open_generation++;
    wifi_scan_cond.notify_all();
  }
  wifi_stop_supplicant(0);
  wifi_unload_driver();
  // Wakes the event loop when the supplicant's own end did not, and ends a
  // command of the scan thread that still waits for its reply.
  wifi_close_supplicant_connection();
  {
    std::unique_lock<std::mutex> lock(wifi_scan_mutex);
    if (!g_scan_threads_done.wait_for(lock, std::chrono::milliseconds(kScanThreadExitWaitMs),
                                      [] { return g_scan_threads == 0; }))
      LOGE("wifiScanThread still running after close\n");
  }
  sStatus = 0;
  memset(wifi_aps, 0, sizeof wifi_aps);
  wifi_ap_count = 0;
  return 0;
}

int wifiCommand(const char* cmd, char* reply, int reply_size) {
  if (cmd == nullptr || reply == nullptr || reply_size <= 0) return -1;
  char command[kCommandSize];
  snprintf(command, sizeof command, "IFNAME=%s %s", kWifiInterface, cmd);
  LOGD("'mInterfaceCmd=%s!\n", command);
  for (int i = 0; i < kCommandAttempts; i++) {
    size_t len = static_cast<size_t>(reply_size - 1);
    if (wifi_command(command, reply, &len) == 0) {
      reply[len] = '\0';
      return static_cast<int>(len);
    }
    LOGE("'%s'(%d): error" ERRNO_FMT "\n", command, i, ERRNO_ARGS);
    if (scan_cancelled()) break;
    scan_pause(1000);
  }
  reply[0] = '\0';
  LOGE("'%s' retry %d, always fail!\n", cmd, kCommandAttempts);
  return -1;
}

void wifiParseLine(const char* start, const char* end, WifiAp* ap) {
  char number[kColumnMax + 1];
  const char* p = read_column(start, end, ap->bssid, kColumnMax);
  p = read_column(p, end, number, kColumnMax);
  ap->freq = atoi(number);
  p = read_column(p, end, number, kColumnMax);
  ap->sig = atoi(number);
  p = read_column(p, end, nullptr, 0);
  read_column(p, end, ap->ssid, static_cast<int>(sizeof ap->ssid) - 1);
  LOGD("mac = %s, name = %s, sig = %d, freq = %d\n", ap->bssid, ap->ssid, ap->sig, ap->freq);
}

int wifi_parse_scan_results(const char* reply, WifiAp* aps, int capacity) {
  const char* end = reply + strlen(reply);
  const char* p = strchr(reply, '\n');  // the header line
  int count = 0;
  while (p != nullptr && p < end && count < capacity) {
    const char* line = p + 1;
    if (line >= end) break;
    const char* eol = static_cast<const char*>(memchr(line, '\n', static_cast<size_t>(end - line)));
    if (eol == nullptr) eol = end;
    wifiParseLine(line, eol, &aps[count++]);
    p = eol;
  }
  return count;
}

int wifiGetScanResult(WifiAp* aps, int capacity) {
  if (aps == nullptr || capacity < 1) return -1;
  LOGD("---- wifiGetScanResult enter\n");
  char reply[kResultReplySize];
  int n = wifiCommand("SCAN_RESULTS", reply, sizeof reply);
  if (n <= 0 || strstr(reply, "bssid") == nullptr) {
    LOGE("scan results fail: %s\n", n > 0 ? reply : "");
    return -2;
  }
  int count = wifi_parse_scan_results(reply, aps, capacity);
  LOGD("---- wifiGetScanResult exit. num = %d\n", count);
  return count;
}

int wifiSyncScanAP(WifiAp* aps, int capacity) {
  if (aps == nullptr || capacity <= 0) return -1;
  LOGD("---- wifiSyncScanAP enter ----\n");
  char reply[kShortReplySize];
  int n = wifiCommand("DRIVER SCAN-ACTIVE", reply, sizeof reply);
  if (n <= 0 || strstr(reply, "OK") == nullptr) LOGE("scan passive fail: %s\n", n > 0 ? reply : "");
  if (scan_cancelled()) return -1;
  n = wifiCommand("SCAN", reply, sizeof reply);
  if (n <= 0 || strstr(reply, "OK") == nullptr) {
    LOGE("scan fail: %s\n", n > 0 ? reply : "");
    return -2;
  }
  {
    std::unique_lock<std::mutex> lock(wifi_scan_mutex);
    auto deadline = std::chrono::system_clock::from_time_t(time(nullptr) + kScanWaitS);
    if (scan_cancelled()) return -1;
    if (wifi_scan_cond.wait_until(lock, deadline) == std::cv_status::timeout) {
      errno = ETIMEDOUT;
      LOGE("wait timeout or error!" ERRNO_FMT "\n", ERRNO_ARGS);
    } else {
      LOGD("wait done.\n");
    }
    if (scan_cancelled()) return -1;
  }
  int count = wifiGetScanResult(aps, capacity);
  LOGD("---- wifiSyncScanAP exit ----\n");
  return count;
}

int eng_wifi_get_scan_result(void) {
  LOGD_AS("eng_wifi_get_scan_result", "---- wifi_scan enter ----\n");
  if ((sStatus.load() & WIFI_STATUS_OPEN) == 0) {
    LOGE("wifi not opened\n");
    return -1;
  }
  if ((sStatus.load() & WIFI_STATUS_SCANNING) != 0) {
    sem_post(scan_sem());
    LOGD("already scannning...\n");
    return 0;
  }
  sStatus &= ~WIFI_STATUS_HAVE_RESULTS;
  sStatus |= WIFI_STATUS_SCANNING;
  {
    std::lock_guard<std::mutex> lock(wifi_scan_mutex);
    g_scan_threads++;
  }
  try {
    std::thread(wifiScanThread, g_open_generation.load()).detach();
  } catch (const std::system_error&) {
    scan_thread_left();
    sStatus &= ~WIFI_STATUS_SCANNING;
    LOGE("create wifiScanThread failed" ERRNO_FMT "\n", ERRNO_ARGS);
    return -1;
  }
  LOGD_AS("eng_wifi_get_scan_result", "---- wifi_scan exit ----\n");
  return 0;
}

int eng_wifi_scan_start(void) {
  reset_scan_sem();
  int status = sStatus.load();
  // Open and idle (an automatic run left it so, with or without results): no
  // thread would post the semaphore, so start afresh with a new scan.
  if ((status & WIFI_STATUS_OPEN) != 0 && (status & WIFI_STATUS_SCANNING) == 0) {
    eng_wifi_close();
    status = 0;
  }
  if ((status & WIFI_STATUS_OPEN) == 0) {
    int r = eng_wifi_open();
    if (r < 0) {
      LOGE("eng_wifi_open failed, ret = %d\n", r);
      return -1;
    }
    wait_scan_sem();  // the open's post
  }
  // A scan already running ends with the post the caller waits for.
  if ((sStatus.load() & (WIFI_STATUS_SCANNING | WIFI_STATUS_HAVE_RESULTS)) == 0) {
    if (eng_wifi_get_scan_result() < 0) return -1;
  }
  LOGD("eng_wifi_scan_start exit\n");
  return 0;
}

int test_wifi_pretest(const TestContext& ctx) {
  int verdict = wifi_ap_count.load() > 0 ? RESULT_PASS : RESULT_FAIL;
  ctx.store.save(TEST_WIFI, verdict);
  return verdict;
}

namespace {

constexpr int kScanEndWaitS = 60;
constexpr int kKeyPollMs = 100;

// The foreground test's wait for the scan thread's end, with an eye on the
// operator's keys: fail (power, the fail square) and back end it at once, and
// a scan that never ends is given up after kScanEndWaitS. Returns true when
// the scan ended; otherwise false, with *verdict RESULT_FAIL or RESULT_BACK.
bool wait_scan_end_or_key(int* verdict) {
  *verdict = RESULT_FAIL;
  struct timespec give_up;
  clock_gettime(CLOCK_REALTIME, &give_up);
  give_up.tv_sec += kScanEndWaitS;
  for (;;) {
    struct timespec now, slice;
    clock_gettime(CLOCK_REALTIME, &now);
    if (now.tv_sec > give_up.tv_sec || (now.tv_sec == give_up.tv_sec && now.tv_nsec >= give_up.tv_nsec)) {
      errno = ETIMEDOUT;
      LOGE_AS("test_wifi_start", "wait for the scan's end timeout" ERRNO_FMT "\n", ERRNO_ARGS);
      return false;
    }
    slice = now;
    slice.tv_nsec += kKeyPollMs * 1000000L;
    if (slice.tv_nsec >= 1000000000L) {
      slice.tv_sec++;
      slice.tv_nsec -= 1000000000L;
    }
    if (sem_timedwait(scan_sem(), &slice) == 0) return true;
    int key = wait_key_until(&now);  // only what is queued already
    if (key == ETIMEDOUT) continue;
    LOGD_AS("test_wifi_start", "mmitest key=%d while scanning\n", key);
    if (key == KEY_POWER || key == KEY_VIR_FAIL) return false;
    if (key == KEY_BACK) {
      *verdict = RESULT_BACK;
      return false;
    }
  }
}

}  // namespace

int test_wifi_start(const TestContext& ctx) {
  LOGD("enter\n");
  int row = screen_height() / 160;
  int col = screen_width() / 36 - 6;
  TestFrame frame(ctx, TEST_WIFI);
  frame.open();
  set_color_index(COLOR_WHITE);
  ui_show_text(2, 0, "扫描中...");
  flip_screen();

  if (eng_wifi_scan_start() < 0) {
    set_color_index(COLOR_WHITE);
    ui_show_text(row, col, "测试失败!");
    flip_screen();
    eng_wifi_close();
    return frame.finish(RESULT_FAIL);
  }
  if (int ended; !wait_scan_end_or_key(&ended)) {
    if (ended == RESULT_FAIL) {
      set_color_index(COLOR_WHITE);
      ui_show_text(row, col, "测试失败!");
      flip_screen();
    }
    eng_wifi_close();
    return frame.finish(ended);
  }
  int verdict = RESULT_BACK;
  if ((sStatus.load() & WIFI_STATUS_HAVE_RESULTS) != 0) {
    wifi_show_scan_list();
    set_color_index(COLOR_WHITE);
    ui_show_text(row, col, "测试成功!");
    flip_screen();
    verdict = RESULT_PASS;
  }
  sleep(1);
  eng_wifi_close();
  return frame.finish(verdict);
}
