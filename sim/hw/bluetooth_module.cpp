// The virtual phone's Bluetooth module ("bluetooth.default.so"): a stack with
// a thread of its own that switches the adapter on and off and runs device
// discoveries over the devices a script has placed in range.
//
// Settings (sim/hw/sim_hw.h), read at each discovery:
//   devices       one device a line, "ADDRESS" or "ADDRESS<TAB>NAME" (a line
//                 without a tab: a device without a name property). Absent:
//                 three named devices.
//   discovery_ms  how long a discovery runs before it stops by itself
//                 (default 3000).
//   mode          faults of a hostile stack, one a line (absent: none):
//                   null-entries    the interface has no set_os_callouts,
//                                   start_discovery or cancel_discovery
//                   adapter-off     enabling never reports the adapter on
//                   enable-status N enable sends nothing and returns N
//                   caller-thread   every callback runs on the thread of the
//                                   request that causes it, inside the request
//                   burst           a discovery reports every device in range
//                                   at once, before a cancel can take effect
//                   flood           a discovery reports every device in range
//                                   from eight threads at once, many times
//                   late            a discovery reports nothing; 4 s after
//                                   disable a thread of its own reports the
//                                   devices in range, a stopped discovery and
//                                   the adapter on, whatever happened
//                                   meanwhile (cleanup included)
// Line i is reported 300 ms x (i + 1) after discovery starts; a line with the
// address of the line before it is reported right after that one. Cancelling
// stops the discovery after the reports already due.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/bt_hal.h"
#include "sim/hw/sim_hw.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr const char* kId = "bluetooth";
constexpr int kReportStepMs = 300;
constexpr int kDefaultDiscoveryMs = 3000;
constexpr int kStateDelayMs = 100;

struct Event {
  Clock::time_point when;
  unsigned long seq;
  bool report;  // a device report (dropped by a cancel when not yet due)
  std::function<void()> run;
};

// The stack's thread and its queue of timed events. Callbacks run on that
// thread with no lock held, so that they may call back into the interface.
class Stack {
 public:
  void start(bt_callbacks_t* cb) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (thread_.joinable()) return;
    callbacks_ = cb;
    running_ = true;
    thread_ = std::thread([this] { loop(); });
  }

  void stop() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (!thread_.joinable()) return;
      running_ = false;
      cv_.notify_all();
    }
    if (std::this_thread::get_id() == thread_.get_id()) {
      thread_.detach();
    } else {
      thread_.join();
    }
    std::lock_guard<std::mutex> lock(mutex_);
    events_.clear();
  }

  void post(int delay_ms, bool report, std::function<void()> fn) {
    std::lock_guard<std::mutex> lock(mutex_);
    events_.push_back({Clock::now() + std::chrono::milliseconds(delay_ms), seq_++, report, std::move(fn)});
    std::stable_sort(events_.begin(), events_.end(), [](const Event& a, const Event& b) {
      return a.when != b.when ? a.when < b.when : a.seq < b.seq;
    });
    cv_.notify_all();
  }

  // Drops the device reports not yet due; returns whether a discovery ran.
  bool cancel_reports() {
    std::lock_guard<std::mutex> lock(mutex_);
    auto now = Clock::now();
    events_.erase(std::remove_if(events_.begin(), events_.end(),
                                 [&](const Event& e) { return e.report && e.when > now; }),
                  events_.end());
    bool was = discovering_;
    discovering_ = false;
    return was;
  }
  void set_discovering(bool on) {
    std::lock_guard<std::mutex> lock(mutex_);
    discovering_ = on;
  }
  bool discovering() {
    std::lock_guard<std::mutex> lock(mutex_);
    return discovering_;
  }

  bt_callbacks_t* callbacks() {
    std::lock_guard<std::mutex> lock(mutex_);
    return callbacks_;
  }

 private:
  void loop() {
    if (auto* cb = callbacks(); cb != nullptr && cb->thread_event_cb != nullptr) cb->thread_event_cb(0);
    std::unique_lock<std::mutex> lock(mutex_);
    while (running_) {
      if (events_.empty()) {
        cv_.wait(lock);
        continue;
      }
      // A copy: wait_until keeps its deadline by reference, and a post while
      // the lock is let go may move the queue's elements.
      const Clock::time_point due = events_.front().when;
      if (Clock::now() < due) {
        cv_.wait_until(lock, due);
        continue;
      }
      Event e = std::move(events_.front());
      events_.erase(events_.begin());
      lock.unlock();
      e.run();
      lock.lock();
    }
    bt_callbacks_t* cb = callbacks_;
    lock.unlock();
    if (cb != nullptr && cb->thread_event_cb != nullptr) cb->thread_event_cb(1);
  }

  std::mutex mutex_;
  std::condition_variable cv_;
  std::thread thread_;
  bool running_ = false;
  bool discovering_ = false;
  bt_callbacks_t* callbacks_ = nullptr;
  std::vector<Event> events_;
  unsigned long seq_ = 0;
};

// Never destroyed: the process may end while the stack's thread runs.
Stack& g_stack = *new Stack;
bt_os_callouts_t* g_callouts = nullptr;

struct Device {
  uint8_t addr[6];
  bool named;
  std::string name;
};

bool parse_address(const std::string& text, uint8_t out[6]) {
  unsigned v[6];
  char tail;
  if (sscanf(text.c_str(), "%2x:%2x:%2x:%2x:%2x:%2x%c", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &tail) != 6)
    return false;
  for (int i = 0; i < 6; i++) out[i] = static_cast<uint8_t>(v[i]);
  return true;
}

std::vector<Device> devices_in_range() {
  std::vector<std::string> lines;
  if (!simhw::read_setting(kId, "devices", &lines))
    lines = {"00:1A:7D:DA:71:01\tLine-Headset", "00:1A:7D:DA:71:02\tLine-Keyboard",
             "00:1A:7D:DA:71:03\tLine-Speaker"};
  std::vector<Device> out;
  for (const std::string& line : lines) {
    Device d{};
    size_t tab = line.find('\t');
    if (!parse_address(line.substr(0, tab), d.addr)) continue;
    d.named = tab != std::string::npos;
    if (d.named) d.name = line.substr(tab + 1);
    out.push_back(d);
  }
  return out;
}

int discovery_ms() {
  std::vector<std::string> lines;
  if (simhw::read_setting(kId, "discovery_ms", &lines) && !lines.empty()) return atoi(lines[0].c_str());
  return kDefaultDiscoveryMs;
}

void report(Device d) {
  bt_callbacks_t* cb = g_stack.callbacks();
  if (cb == nullptr || cb->device_found_cb == nullptr) return;
  bt_property_t props[2];
  int n = 0;
  props[n++] = {BT_PROPERTY_BDADDR, 6, d.addr};
  if (d.named) props[n++] = {BT_PROPERTY_BDNAME, static_cast<int>(d.name.size()), d.name.data()};
  cb->device_found_cb(n, props);
}

void stopped() {
  bt_callbacks_t* cb = g_stack.callbacks();
  if (cb != nullptr && cb->discovery_state_changed_cb != nullptr) cb->discovery_state_changed_cb(0);
}

void adapter_state(int state) {
  bt_callbacks_t* cb = g_stack.callbacks();
  if (cb != nullptr && cb->adapter_state_changed_cb != nullptr) cb->adapter_state_changed_cb(state);
}

void wake_alarm_fired(void*) { simhw::record_call(kId, "wake-alarm"); }

// The hostile-stack faults of the "mode" setting, read at each request.
struct Mode {
  bool null_entries = false, adapter_off = false, caller_thread = false, burst = false, flood = false,
       late = false;
  bool enable_status_set = false;
  int enable_status = 0;
};

Mode mode() {
  Mode m;
  std::vector<std::string> lines;
  if (!simhw::read_setting(kId, "mode", &lines)) return m;
  for (const std::string& line : lines) {
    if (line == "null-entries") m.null_entries = true;
    if (line == "adapter-off") m.adapter_off = true;
    if (line == "caller-thread") m.caller_thread = true;
    if (line == "burst") m.burst = true;
    if (line == "flood") m.flood = true;
    if (line == "late") m.late = true;
    if (line.rfind("enable-status ", 0) == 0) {
      m.enable_status_set = true;
      m.enable_status = atoi(line.c_str() + 14);
    }
  }
  return m;
}

constexpr int kLateMs = 4000;
constexpr int kFloodThreads = 8;
constexpr int kFloodRounds = 50;

// Eight threads, each reporting every device many times; joined before the
// event ends.
void flood(const std::vector<Device>& devices) {
  std::vector<std::thread> threads;
  for (int t = 0; t < kFloodThreads; t++) {
    threads.emplace_back([&devices] {
      for (int round = 0; round < kFloodRounds; round++)
        for (const Device& d : devices) report(d);
    });
  }
  for (std::thread& t : threads) t.join();
  stopped();
}

int bt_init(bt_callbacks_t* callbacks) {
  simhw::record_call(kId, "init size=" + std::to_string(callbacks != nullptr ? callbacks->size : 0));
  if (callbacks == nullptr || callbacks->size != sizeof(bt_callbacks_t)) return BT_STATUS_FAIL;
  g_stack.start(callbacks);
  return BT_STATUS_SUCCESS;
}

int bt_enable(bool guest_mode) {
  simhw::record_call(kId, guest_mode ? "enable guest" : "enable");
  Mode m = mode();
  if (m.enable_status_set) return m.enable_status;
  // The stack keeps its controller awake with an alarm, as a phone's does.
  if (g_callouts != nullptr && g_callouts->set_wake_alarm != nullptr)
    g_callouts->set_wake_alarm(50, true, wake_alarm_fired, nullptr);
  if (m.adapter_off) return BT_STATUS_SUCCESS;
  if (m.caller_thread) {
    adapter_state(1);
  } else {
    g_stack.post(kStateDelayMs, false, [] { adapter_state(1); });
  }
  return BT_STATUS_SUCCESS;
}

int bt_disable() {
  simhw::record_call(kId, "disable");
  Mode m = mode();
  g_stack.cancel_reports();
  if (m.late) {
    // Keeps the callback table it was given: a stack that does not forget it
    // at cleanup.
    std::thread([cb = g_stack.callbacks(), devices = devices_in_range()] {
      std::this_thread::sleep_for(std::chrono::milliseconds(kLateMs));
      simhw::record_call(kId, "late-callbacks");
      if (cb == nullptr) return;
      bt_property_t props[2];
      for (Device d : devices) {
        int n = 0;
        props[n++] = {BT_PROPERTY_BDADDR, 6, d.addr};
        if (d.named) props[n++] = {BT_PROPERTY_BDNAME, static_cast<int>(d.name.size()), d.name.data()};
        if (cb->device_found_cb != nullptr) cb->device_found_cb(n, props);
      }
      if (cb->discovery_state_changed_cb != nullptr) cb->discovery_state_changed_cb(0);
      if (cb->adapter_state_changed_cb != nullptr) cb->adapter_state_changed_cb(1);
    }).detach();
  }
  if (m.caller_thread) {
    adapter_state(0);
  } else {
    g_stack.post(kStateDelayMs, false, [] { adapter_state(0); });
  }
  return BT_STATUS_SUCCESS;
}

void bt_cleanup() {
  simhw::record_call(kId, "cleanup");
  g_stack.stop();
  g_callouts = nullptr;
}

int bt_set_adapter_property(const bt_property_t* p) {
  if (p == nullptr) return BT_STATUS_FAIL;
  int value = p->val != nullptr && p->len >= 1 ? *static_cast<const int*>(p->val) : -1;
  simhw::record_call(kId, "set_adapter_property type=" + std::to_string(p->type) +
                              " len=" + std::to_string(p->len) + " value=" + std::to_string(value));
  return BT_STATUS_SUCCESS;
}

int bt_start_discovery() {
  simhw::record_call(kId, "start_discovery");
  Mode m = mode();
  g_stack.set_discovering(true);
  if (m.caller_thread) {
    bt_callbacks_t* cb = g_stack.callbacks();
    if (cb != nullptr && cb->discovery_state_changed_cb != nullptr) cb->discovery_state_changed_cb(1);
    for (const Device& d : devices_in_range()) {
      if (!g_stack.discovering()) break;
      report(d);
    }
    if (g_stack.cancel_reports()) stopped();
    return BT_STATUS_SUCCESS;
  }
  if (m.burst || m.flood) {
    g_stack.post(0, false, [] {
      bt_callbacks_t* cb = g_stack.callbacks();
      if (cb != nullptr && cb->discovery_state_changed_cb != nullptr) cb->discovery_state_changed_cb(1);
    });
    bool is_flood = m.flood;
    g_stack.post(kReportStepMs, false, [is_flood, devices = devices_in_range()] {
      if (is_flood) {
        flood(devices);
      } else {
        for (const Device& d : devices) report(d);
      }
    });
    g_stack.post(discovery_ms(), false, [] {
      if (g_stack.cancel_reports()) stopped();
    });
    return BT_STATUS_SUCCESS;
  }
  g_stack.post(0, false, [] {
    bt_callbacks_t* cb = g_stack.callbacks();
    if (cb != nullptr && cb->discovery_state_changed_cb != nullptr) cb->discovery_state_changed_cb(1);
  });
  // A late stack finds its devices only after it has been switched off.
  std::vector<Device> devices = m.late ? std::vector<Device>() : devices_in_range();
  int slot = 0;
  for (size_t i = 0; i < devices.size(); i++) {
    bool again = i > 0 && memcmp(devices[i].addr, devices[i - 1].addr, 6) == 0;
    if (!again) slot++;
    g_stack.post(kReportStepMs * slot, true, [d = devices[i]] { report(d); });
  }
  g_stack.post(discovery_ms(), false, [] {
    if (g_stack.cancel_reports()) stopped();
  });
  return BT_STATUS_SUCCESS;
}

int bt_cancel_discovery() {
  simhw::record_call(kId, "cancel_discovery");
  if (!g_stack.cancel_reports()) return BT_STATUS_SUCCESS;
  if (mode().caller_thread) {
    stopped();
  } else {
    g_stack.post(0, false, stopped);
  }
  return BT_STATUS_SUCCESS;
}

int bt_set_os_callouts(bt_os_callouts_t* callouts) {
  simhw::record_call(kId, "set_os_callouts size=" + std::to_string(callouts != nullptr ? callouts->size : 0));
  if (callouts == nullptr || callouts->size != sizeof(bt_os_callouts_t)) return BT_STATUS_FAIL;
  g_callouts = callouts;
  return BT_STATUS_SUCCESS;
}

const bt_interface_t* get_interface() {
  static const bt_interface_t itf = [] {
    bt_interface_t t{};
    t.size = sizeof(bt_interface_t);
    t.init = bt_init;
    t.enable = bt_enable;
    t.disable = bt_disable;
    t.cleanup = bt_cleanup;
    t.set_adapter_property = bt_set_adapter_property;
    t.start_discovery = bt_start_discovery;
    t.cancel_discovery = bt_cancel_discovery;
    t.set_os_callouts = bt_set_os_callouts;
    return t;
  }();
  // A stack whose table leaves the scan's entries empty.
  static const bt_interface_t holes = [] {
    bt_interface_t t = itf;
    t.start_discovery = nullptr;
    t.cancel_discovery = nullptr;
    t.set_os_callouts = nullptr;
    return t;
  }();
  if (mode().null_entries) {
    simhw::record_call(kId, "get_interface null-entries");
    return &holes;
  }
  return &itf;
}

int open_device(const hw_module_t* module, const char* id, hw_device_t** device) {
  static bluetooth_device_t dev;
  if (strcmp(id, kBtDeviceId) != 0) return -EINVAL;
  simhw::fill_device_header(&dev.common, module);
  dev.get_bluetooth_interface = get_interface;
  *device = &dev.common;
  return 0;
}

hw_module_methods_t methods = {open_device};

}  // namespace

extern "C" {
__attribute__((visibility("default"))) hw_module_t HMI = {
    kHwModuleTag, 1, 0, kBtModuleId, "virtual phone Bluetooth stack", "factorytest", &methods, nullptr, {},
};
}
