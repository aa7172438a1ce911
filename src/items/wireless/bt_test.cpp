// Bluetooth test: the stack through its hardware module, one discovery.
#include "items/wireless/bt_test.h"

#include <sys/timerfd.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>

#include "core/test_frame.h"
#include "core/test_case.h"
#include "core/test_registry.h"
#include "platform/files.h"
#include "platform/log.h"
#include "platform/platform.h"
#include "ui/graphics.h"
#include "ui/test_screen.h"

namespace bt {
BtDevice bt_devices[kBtMaxDevices];
std::atomic<int> bt_device_count{0};
std::mutex bt_devices_lock;
std::atomic<int> bt_enabled{0};
std::atomic<int> bt_adapter_state{0};
std::atomic<const bt_interface_t*> sBtInterface{nullptr};
sem_t bt_state_sem;
sem_t bt_discovery_sem;
}  // namespace bt

using namespace bt;

namespace {

constexpr int kStateWaitS = 3;
constexpr int kDiscoveryWaitS = 20;
constexpr int kShownDevices = 5;
constexpr int kScanModeValue = BT_SCAN_MODE_CONNECTABLE_DISCOVERABLE;

// The stack's stored configuration, removed before each scan so that it
// starts clean.
const char* const kStackFiles[] = {
    "/data/misc/bluedroid/bt_config.xml",
    "/data/misc/bluedroid/bt_config.new",
    "/data/misc/bluedroid/bt_config.old",
};

// From a scan's start to its end: the foreground test does not start a
// second scan over a background one.
std::atomic<bool> g_scan_under_way{false};

int g_status = BT_STATUS_SUCCESS;  // of the last interface request (scanning thread)

const char* status_name(int status) {
  switch (status) {
    case BT_STATUS_FAIL:
      return "BT_STATUS_FAIL";
    case BT_STATUS_NOT_READY:
      return "BT_STATUS_NOT_READY";
    case BT_STATUS_NOMEM:
      return "BT_STATUS_NOMEM";
    case BT_STATUS_BUSY:
      return "BT_STATUS_BUSY";
    case BT_STATUS_DONE:
      return "BT_STATUS_DONE";
    case BT_STATUS_UNSUPPORTED:
      return "BT_STATUS_UNSUPPORTED";
    default:
      return "unknown status code";
  }
}

void check_return_status(int status) {
  if (status == BT_STATUS_SUCCESS) {
    LOGD("mmitest HAL REQUEST SUCCESS\n");
  } else {
    LOGE("mmitest HAL REQUEST FAILED status : %d (%s)\n", status, status_name(status));
  }
}

// Waits on sem until `seconds` from now (real-time clock); false on time-out.
bool wait_sem(sem_t* sem, int seconds) {
  struct timespec deadline;
  clock_gettime(CLOCK_REALTIME, &deadline);
  deadline.tv_sec += seconds;
  int r;
  while ((r = sem_timedwait(sem, &deadline)) != 0 && errno == EINTR) {
  }
  return r == 0;
}

// ---- the stack's callbacks (on its own threads) ----

void eng_bt_cancel_discovery();

// Whether the stack's callbacks belong to a scan that is still on: open from
// a scan's start until its adapter-off wait has ended, under bt_devices_lock.
// A stack may deliver reports after it has been cleaned up; those of a scan
// that has ended are dropped, so that they never count for the next one. The
// semaphores are posted under the same lock and live for the whole process,
// so a late callback never reaches one that is gone.
bool g_scan_open = false;

void adapter_state_changed(int state) {
  {
    std::lock_guard<std::mutex> lock(bt_devices_lock);
    if (!g_scan_open) {
      LOGE("mmitest adapter state %d after the scan's end, ignored\n", state);
      return;
    }
  }
  LOGD("ADAP TER STATE UPDATED : %s\n", state ? "ON" : "OFF");
  if (state == BT_STATE_ON) {
    int value = kScanModeValue;
    bt_property_t prop = {BT_PROPERTY_SCAN_MODE, 1, &value};
    const bt_interface_t* itf = sBtInterface.load();
    if (itf != nullptr) itf->set_adapter_property(&prop);
    LOGD("mmitest :::::::::::::::state = BT_STATE_ON:::::::::::::::::::::::::::::::::\n");
  } else {
    LOGD(
        "adapter_state_changed mmitest :::::::::::::::state = "
        "BT_STATE_OFF::::::::::::::::::::::::::::::::\n");
  }
  int value = 0;
  {
    std::lock_guard<std::mutex> lock(bt_devices_lock);
    if (!g_scan_open) return;
    bt_adapter_state = state;
    bt_enabled = state == BT_STATE_ON ? 1 : 0;
    sem_post(&bt_state_sem);
    sem_getvalue(&bt_state_sem, &value);
  }
  LOGD("bt_callbacks eng_bt_init eng_bt_open eng_bt_sem post = %d\n", value);
}

void discovery_state_changed_cb(int state) {
  if (state == BT_DISCOVERY_STOPPED) {
    std::lock_guard<std::mutex> lock(bt_devices_lock);
    if (!g_scan_open) {
      LOGE("mmitest discovery stop after the scan's end, ignored\n");
      return;
    }
    LOGD("mmitest BT Discovery State Changed: BT_DISCOVERY_STOPPED\n");
    sem_post(&bt_discovery_sem);
  } else if (state == BT_DISCOVERY_STARTED) {
    LOGD("mmitest BT Discovery State Changed: BT_DISCOVERY_STARTED\n");
  } else {
    LOGE("mmitest BT Discovery State Changed: BT_DISCOVERY_ERROR\n");
  }
}

void thread_event_cb(int event) {
  if (event == BT_THREAD_STARTED) {
    LOGD("btif task is started, sBtInterface is assigned\n");
  } else if (event == BT_THREAD_ENDED) {
    LOGD("btif_task is terminated, sBtInterface is null\n");
  }
}

void device_found_cb(int num_properties, bt_property_t* properties) {
  LOGD("mmitest stepinto device_found_cb\n");
  BtDevice found;
  bt_device_from_properties(num_properties, properties, &found);
  {
    std::lock_guard<std::mutex> lock(bt_devices_lock);
    if (!g_scan_open) {
      LOGE("mmitest device %s reported after the scan's end, ignored\n", found.addr_str);
      return;
    }
    int count = bt_device_count.load();
    for (int i = 0; i < count; i++) {
      if (memcmp(bt_devices[i].addr, found.addr, sizeof found.addr) == 0) return;
    }
    if (count >= kBtMaxDevices) return;
    bt_devices[count] = found;
    bt_device_count = count + 1;
  }
  LOGD("mmi_bt: Insert the new bt mac : %s name: %s\n", found.addr_str, found.name);
  LOGD("mmi_bt:::::::Found the first device && eng_bt_cancel_discovery():::::::::::::::::::::::::\n");
  eng_bt_cancel_discovery();
}

// ---- OS call-outs ----

// The wake alarm: one monotonic-clock timer (a timerfd) for the life of the
// program, watched by a thread of its own that runs the first caller's
// callback on a new thread at each expiry.
std::once_flag g_alarm_once;
int g_alarm_fd = -1;
bt_alarm_cb g_alarm_cb = nullptr;
void* g_alarm_data = nullptr;

void watch_alarm() {
  for (;;) {
    uint64_t expiries;
    ssize_t n = read(g_alarm_fd, &expiries, sizeof expiries);
    if (n < 0 && errno == EINTR) continue;
    if (n != sizeof expiries) return;
    try {
      std::thread([] { g_alarm_cb(g_alarm_data); }).detach();
    } catch (const std::system_error&) {
      LOGE("create bt alarm thread failed" ERRNO_FMT "\n", ERRNO_ARGS);
    }
  }
}

bool bt_set_wake_alarm(uint64_t delay_millis, bool /*should_wake*/, bt_alarm_cb cb, void* data) {
  std::call_once(g_alarm_once, [&] {
    g_alarm_cb = cb;
    g_alarm_data = data;
    g_alarm_fd = timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC);
    if (g_alarm_fd < 0 || cb == nullptr) return;
    try {
      std::thread(watch_alarm).detach();
    } catch (const std::system_error&) {
      LOGE("create bt alarm watcher failed" ERRNO_FMT "\n", ERRNO_ARGS);
    }
  });
  if (g_alarm_fd >= 0) {
    struct itimerspec spec {};
    spec.it_value.tv_sec = static_cast<time_t>(delay_millis / 1000);
    spec.it_value.tv_nsec = static_cast<long>(delay_millis % 1000) * 1000000L;
    // A zero delay would disarm the timer: it is due at once instead.
    if (delay_millis == 0) spec.it_value.tv_nsec = 1;
    timerfd_settime(g_alarm_fd, 0, &spec, nullptr);
  }
  return true;
}

int bt_acquire_wake_lock(const char*) { return BT_STATUS_SUCCESS; }
int bt_release_wake_lock(const char*) { return BT_STATUS_SUCCESS; }

bt_callbacks_t g_callbacks = [] {
  bt_callbacks_t cb{};
  cb.size = sizeof(bt_callbacks_t);
  cb.adapter_state_changed_cb = adapter_state_changed;
  cb.device_found_cb = device_found_cb;
  cb.discovery_state_changed_cb = discovery_state_changed_cb;
  cb.thread_event_cb = thread_event_cb;
  return cb;
}();

bt_os_callouts_t g_callouts = {sizeof(bt_os_callouts_t), bt_set_wake_alarm, bt_acquire_wake_lock,
                               bt_release_wake_lock};

// ---- interface requests (scanning thread, except cancel) ----

// Every entry the scan calls, checked once when the interface is fetched, so
// that no request or callback later calls through an empty one.
bool interface_complete(const bt_interface_t* itf) {
  struct Entry {
    const char* name;
    bool present;
  };
  const Entry entries[] = {
      {"init", itf->init != nullptr},
      {"enable", itf->enable != nullptr},
      {"disable", itf->disable != nullptr},
      {"cleanup", itf->cleanup != nullptr},
      {"set_adapter_property", itf->set_adapter_property != nullptr},
      {"start_discovery", itf->start_discovery != nullptr},
      {"cancel_discovery", itf->cancel_discovery != nullptr},
      {"set_os_callouts", itf->set_os_callouts != nullptr},
  };
  bool complete = true;
  for (const Entry& e : entries) {
    if (e.present) continue;
    errno = ENOSYS;
    LOGE_AS("eng_bt_hal_load", "mmitest bluetooth interface has no %s entry" ERRNO_FMT "\n", e.name,
            ERRNO_ARGS);
    complete = false;
  }
  return complete;
}

int eng_bt_hal_load() {
  LOGD("mmitest Loading HAL lib + extensions\n");
  const hw_module_t* module = nullptr;
  hw_device_t* device = nullptr;
  const bt_interface_t* itf = nullptr;
  if (hw_get_module(kBtModuleId, &module) == 0 && module->methods != nullptr &&
      module->methods->open(module, kBtDeviceId, &device) == 0 && device != nullptr) {
    auto* bt_device = reinterpret_cast<bluetooth_device_t*>(device);
    itf = bt_device->get_bluetooth_interface != nullptr ? bt_device->get_bluetooth_interface() : nullptr;
  }
  if (itf != nullptr && !interface_complete(itf)) itf = nullptr;
  sBtInterface = itf;
  LOGD("mmitest HAL library loaded\n");
  return itf != nullptr ? 0 : -1;
}

void eng_bt_init() {
  LOGD("INIT BT Start\n");
  const bt_interface_t* itf = sBtInterface.load();
  g_status = itf->init(&g_callbacks);
  g_status = itf->set_os_callouts(&g_callouts);
  LOGD("INIT BT End\n");
  check_return_status(g_status);
}

void eng_bt_enable() {
  LOGD("ENABLE BT\n");
  if (bt_enabled.load() == 1) {
    LOGD("Bluetooth is already enabled\n");
  } else {
    g_status = sBtInterface.load()->enable(false);
    LOGD("mmitest status=%d \n", g_status);
  }
  check_return_status(g_status);
}

void eng_bt_disable() {
  LOGD("DISABLE BT\n");
  const bt_interface_t* itf = sBtInterface.load();
  if (bt_enabled.load() == 1 && itf != nullptr) {
    g_status = itf->disable();
  } else {
    LOGD("Bluetooth is already disabled\n");
  }
  check_return_status(g_status);
}

void eng_bt_cleanup() {
  LOGD("CLEANUP BT\n");
  sBtInterface.load()->cleanup();
  check_return_status(g_status);
}

void eng_bt_start_discovery() {
  if (bt_enabled.load() != 1) {
    LOGE("mmitest Bluetooth must be enabled for bt scan to work.\n");
    return;
  }
  LOGD("mmitest before start_discovery\n");
  g_status = sBtInterface.load()->start_discovery();
  LOGD("mmitest after start_discovery\n");
  check_return_status(g_status);
}

// Called from the stack's thread (device_found_cb): its status is its own.
void eng_bt_cancel_discovery() {
  const bt_interface_t* itf = sBtInterface.load();
  if (bt_enabled.load() != 1 || itf == nullptr) {
    LOGE("Bluetooth must be enabled for bt cancel discovery to work.\n");
    return;
  }
  check_return_status(itf->cancel_discovery());
}

int eng_bt_open() {
  if (eng_bt_hal_load() != 0) {
    LOGE("mmitest BT MMI:HAL failed to initialize, exit\n");
    return -1;
  }
  LOGD("mmitest hal load finished\n");
  eng_bt_init();
  LOGD("mmitest init finished\n");
  eng_bt_enable();
  LOGD("mmitest enable finished\n");
  return g_status == BT_STATUS_SUCCESS ? 0 : -1;
}

void eng_bt_get_discovery_result(int count) {
  LOGD("The Discoveryed Bluetooth Device List:\n");
  for (int i = 0; i < count && i < kBtMaxDevices; i++)
    LOGD("Number:%02X  MAC: %s Name: %s \n", i, bt_devices[i].addr_str, bt_devices[i].name);
}

int eng_bt_display() {
  int row = 4;
  int count = bt_device_count.load();
  for (int i = 0; i < count && i < kBtMaxDevices; i++) {
    char line[32];
    snprintf(line, sizeof line, "%s :", bt_devices[i].addr_str);
    set_color_index(COLOR_GREEN);
    row = ui_show_text(row, 0, line);
    set_color_index(COLOR_WHITE);
    // An empty name takes no row: the next line goes where it would have been.
    row = ui_show_text(row, 0, bt_devices[i].name);
    LOGD("Display->Number:%02X  MAC: %s Name: %s \n", i, bt_devices[i].addr_str, bt_devices[i].name);
    if (i + 1 == kShownDevices) {
      row = ui_show_text(row, 0, "... ...");
      break;
    }
  }
  bool found = count > 0;
  set_color_index(found ? COLOR_GREEN : COLOR_RED);
  ui_show_text(row, 0, found ? "测试成功!" : "测试失败!");
  flip_screen();
  return found ? 0 : -1;
}

}  // namespace

void bt_format_address(const uint8_t addr[6], char out[18]) {
  snprintf(out, 18, "%02X:%02X:%02X:%02X:%02X:%02X", addr[0], addr[1], addr[2], addr[3], addr[4], addr[5]);
}

void bt_device_from_properties(int num_properties, const bt_property_t* properties, BtDevice* out) {
  memset(out, 0, sizeof *out);
  bool have_addr = false;
  for (int i = 0; properties != nullptr && i < num_properties; i++) {
    const bt_property_t& p = properties[i];
    if (p.val == nullptr || p.len < 0) continue;
    if (p.type == BT_PROPERTY_BDNAME) {
      size_t n = static_cast<size_t>(p.len) < kBtNameMax ? static_cast<size_t>(p.len) : kBtNameMax;
      memcpy(out->name, p.val, n);
      out->name[n] = '\0';
    } else if (p.type == BT_PROPERTY_BDADDR && p.len >= 6) {
      memcpy(out->addr, p.val, sizeof out->addr);
      have_addr = true;
    }
  }
  // A report without an address keeps the all-zero address and its text.
  if (have_addr) bt_format_address(out->addr, out->addr_str);
}

const bt_callbacks_t* bt_callbacks(void) { return &g_callbacks; }

void bt_scan_window(bool open) {
  static const bool sems_made = [] {
    return sem_init(&bt_state_sem, 0, 0) == 0 && sem_init(&bt_discovery_sem, 0, 0) == 0;
  }();
  (void)sems_made;
  std::lock_guard<std::mutex> lock(bt_devices_lock);
  if (open) {
    // Nothing of an earlier scan is left in them: its callbacks stopped
    // posting when it ended.
    while (sem_trywait(&bt_state_sem) == 0) {
    }
    while (sem_trywait(&bt_discovery_sem) == 0) {
    }
  }
  g_scan_open = open;
}

void eng_bt_scan_start(void) {
  LOGD("mmitest test scan begin\n");
  // A file that is not there is what the removal wants; a link is removed
  // itself, never followed.
  for (const char* path : kStackFiles) {
    if (ft::remove_entry(path) != 0 && errno != ENOENT)
      LOGE("mmitest remove %s failed" ERRNO_FMT "\n", path, ERRNO_ARGS);
  }
  bt_scan_window(true);
  g_scan_under_way = true;

  bool opened = eng_bt_open() == 0;
  if (opened && !wait_sem(&bt_state_sem, kStateWaitS)) {
    LOGE("wait for sem eng_bt_open timout." ERRNO_FMT "\n", ERRNO_ARGS);
    opened = false;
  }
  if (opened) {
    LOGD("start: eng_bt_start_discovery(), bt_enabled=%d\n", bt_enabled.load());
    sleep(1);
    eng_bt_start_discovery();
    if (!wait_sem(&bt_discovery_sem, kDiscoveryWaitS))
      LOGE("wait for sem eng_bt_open timout" ERRNO_FMT "\n", ERRNO_ARGS);
  }

  LOGD("BT_DISCOVERY_STOPPED && start : eng_bt_disable\n");
  eng_bt_disable();
  if (!wait_sem(&bt_state_sem, kStateWaitS))
    LOGE("wait for sem eng_bt_disbale timout" ERRNO_FMT "\n", ERRNO_ARGS);
  LOGD("get BT_STATE_OFF sem 3 && start : cleanup and unload HAL, bt_enabled=%d\n", bt_enabled.load());
  bt_scan_window(false);
  if (sBtInterface.load() != nullptr) eng_bt_cleanup();
  sBtInterface = nullptr;
  // The stack is gone, and with it any adapter it had left on.
  bt_enabled = 0;
  LOGD("HAL library unloaded\n");
  g_scan_under_way = false;
  LOGD("mmitest test scan end\n");
}

int test_bt_pretest(const TestContext& ctx) {
  int verdict = bt_device_count.load() > 0 ? RESULT_PASS : RESULT_FAIL;
  ctx.store.save(TEST_BT, verdict);
  return verdict;
}

int test_bt_start(const TestContext& ctx) {
  LOGD("enter\n");
  TestFrame frame(ctx, TEST_BT);
  frame.open();
  set_color_index(COLOR_WHITE);
  int verdict;
  if (g_scan_under_way.load()) {
    ui_show_text(3, 0, "蓝牙正在后台测试,请稍候测试");
    flip_screen();
    verdict = RESULT_BACK;
  } else {
    ui_show_text(2, 0, "扫描中...");
    flip_screen();
    {
      // The list shows this scan's devices only, not those of a background
      // scan before it.
      std::lock_guard<std::mutex> lock(bt_devices_lock);
      memset(bt_devices, 0, sizeof bt_devices);
      bt_device_count = 0;
    }
    eng_bt_scan_start();
    eng_bt_get_discovery_result(bt_device_count.load());
    verdict = eng_bt_display() == 0 ? RESULT_PASS : RESULT_FAIL;
    std::lock_guard<std::mutex> lock(bt_devices_lock);
    memset(bt_devices, 0, sizeof bt_devices);
    bt_device_count = 0;
  }
  sleep(1);
  return frame.finish(verdict);
}
