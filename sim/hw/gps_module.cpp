// The virtual phone's GPS module ("gps.default.so"): an engine that, once
// started, reports the satellites a script has set from a thread of its own
// (made through the program's create-thread callback).
//
// Settings (sim/hw/sim_hw.h), read at each start:
//   satellites  one satellite status report a line: the SNRs of its
//               satellites separated by blanks ("38.5 41 12.25"; an empty
//               line: no satellite). Reports go in line order, one per
//               interval from the start on; the last line repeats. Absent:
//               eight satellites, most of them strong.
//   report_ms   the interval (default 1000).
//   faults      the calls the engine refuses, one a line: "init", "start".
//   count       the satellite count every report claims, whatever entries
//               it carries (which are never more than the record's 32).
//   fix         "1": each satellite report is followed by a position fix
//               through the location callback (the record below).
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "platform/gps_hal.h"
#include "sim/hw/sim_hw.h"

namespace {

constexpr const char* kId = "gps";
constexpr int kDefaultReportMs = 1000;

// A position fix as the engine reports it: the record's size, which of its
// fields hold (bit 0 the position, 1 the altitude, 2 the speed, 3 the
// bearing, 4 the accuracy), the position in degrees, the altitude in metres,
// the speed in m/s, the bearing in degrees, the accuracy in metres and the
// time in ms since the epoch.
struct PositionFix {
  size_t size;
  uint16_t flags;
  double latitude, longitude, altitude;
  float speed, bearing, accuracy;
  int64_t timestamp;
};

struct Engine {
  std::mutex mutex;
  std::condition_variable cv;
  GpsCallbacks* callbacks = nullptr;
  bool thread_made = false;
  bool started = false;
  bool quit = false;
  unsigned long session = 0;  // counts starts, so that a report of an old session is dropped
  std::vector<std::vector<float>> reports;
  int report_ms = kDefaultReportMs;
  long claimed_count = -1;
  bool fix = false;
};
// Never destroyed: the engine's thread may still wait on it when the process
// ends.
Engine& g_engine = *new Engine;

std::vector<std::vector<float>> scripted_reports() {
  std::vector<std::string> lines;
  if (!simhw::read_setting(kId, "satellites", &lines)) lines = {"38.5 41.2 36.0 30.1 25.4 44.0 33.3 28.7"};
  std::vector<std::vector<float>> out;
  for (const std::string& line : lines) {
    std::istringstream in(line);
    std::vector<float> snrs;
    for (float v; in >> v;) snrs.push_back(v);
    out.push_back(snrs);
  }
  if (out.empty()) out.push_back({});
  return out;
}

bool refuses(const char* call) {
  std::vector<std::string> lines;
  if (!simhw::read_setting(kId, "faults", &lines)) return false;
  for (const std::string& line : lines) {
    if (line == call) return true;
  }
  return false;
}

// The count reports claim, or -1: the count of their entries.
long scripted_count() {
  std::vector<std::string> lines;
  if (!simhw::read_setting(kId, "count", &lines) || lines.empty()) return -1;
  char* end = nullptr;
  long n = strtol(lines[0].c_str(), &end, 10);
  return end != lines[0].c_str() ? n : -1;
}

bool scripted_fix() {
  std::vector<std::string> lines;
  return simhw::read_setting(kId, "fix", &lines) && !lines.empty() && lines[0] == "1";
}

// A fix on the factory floor, still: what the program does with it (nothing,
// a satellite count decides the test) is what a script looks at.
void send_fix(GpsCallbacks* cb) {
  PositionFix f{};
  f.size = sizeof f;
  f.flags = 0x1f;
  f.latitude = 31.2304;
  f.longitude = 121.4737;
  f.altitude = 12.0;
  f.accuracy = 5.0f;
  f.timestamp = std::chrono::duration_cast<std::chrono::milliseconds>(
                    std::chrono::system_clock::now().time_since_epoch())
                    .count();
  if (cb->location_cb != nullptr) cb->location_cb(&f);
}

int scripted_interval() {
  std::vector<std::string> lines;
  if (simhw::read_setting(kId, "report_ms", &lines) && !lines.empty()) {
    int ms = atoi(lines[0].c_str());
    if (ms > 0) return ms;
  }
  return kDefaultReportMs;
}

void send_report(GpsCallbacks* cb, const std::vector<float>& snrs, long claimed) {
  GpsSvStatus status{};
  status.size = sizeof status;
  status.num_svs = static_cast<int>(claimed >= 0 ? claimed : static_cast<long>(snrs.size()));
  for (size_t i = 0; i < snrs.size() && i < static_cast<size_t>(kGpsMaxSvs); i++) {
    status.sv_list[i].size = sizeof(GpsSvInfo);
    status.sv_list[i].prn = static_cast<int>(i + 1);
    status.sv_list[i].snr = snrs[i];
  }
  if (cb->sv_status_cb != nullptr) cb->sv_status_cb(&status);
}

// The engine's thread: one report per interval while started.
void engine_thread(void*) {
  std::unique_lock<std::mutex> lock(g_engine.mutex);
  size_t next = 0;
  unsigned long session = 0;
  auto due = std::chrono::steady_clock::now();
  while (!g_engine.quit) {
    if (!g_engine.started) {
      g_engine.cv.wait(lock);
      continue;
    }
    if (session != g_engine.session) {
      session = g_engine.session;
      next = 0;
      due = std::chrono::steady_clock::now() + std::chrono::milliseconds(g_engine.report_ms);
    }
    if (std::chrono::steady_clock::now() < due) {
      g_engine.cv.wait_until(lock, due);
      continue;
    }
    const std::vector<float> snrs =
        g_engine.reports[next < g_engine.reports.size() ? next : g_engine.reports.size() - 1];
    next++;
    due += std::chrono::milliseconds(g_engine.report_ms);
    GpsCallbacks* cb = g_engine.callbacks;
    long claimed = g_engine.claimed_count;
    const bool fix = g_engine.fix;
    const bool first = next == 1;
    lock.unlock();
    send_report(cb, snrs, claimed);
    if (fix) {
      if (first) simhw::record_call(kId, "location");  // once a start: the record stays short
      send_fix(cb);
    }
    lock.lock();
  }
}

int gps_init(GpsCallbacks* callbacks) {
  simhw::record_call(kId, "init size=" + std::to_string(callbacks != nullptr ? callbacks->size : 0));
  if (callbacks == nullptr || callbacks->size != sizeof(GpsCallbacks) ||
      callbacks->create_thread_cb == nullptr)
    return -1;
  if (refuses("init")) {
    simhw::record_call(kId, "init refused");
    return -1;
  }
  std::lock_guard<std::mutex> lock(g_engine.mutex);
  g_engine.callbacks = callbacks;
  g_engine.quit = false;
  if (!g_engine.thread_made) {
    pthread_t id = callbacks->create_thread_cb("gps_sim_engine", engine_thread, nullptr);
    g_engine.thread_made = id != pthread_t{};
    if (!g_engine.thread_made) return -1;
  }
  return 0;
}

int gps_start() {
  simhw::record_call(kId, "start");
  if (refuses("start")) {
    simhw::record_call(kId, "start refused");
    return -1;
  }
  GpsCallbacks* cb;
  {
    std::lock_guard<std::mutex> lock(g_engine.mutex);
    if (g_engine.callbacks == nullptr) return -1;
    g_engine.reports = scripted_reports();
    g_engine.report_ms = scripted_interval();
    g_engine.claimed_count = scripted_count();
    g_engine.fix = scripted_fix();
    g_engine.started = true;
    g_engine.session++;
    cb = g_engine.callbacks;
    g_engine.cv.notify_all();
  }
  // The engine keeps the phone awake while it searches.
  simhw::record_call(kId, "acquire_wakelock");
  if (cb->acquire_wakelock_cb != nullptr) cb->acquire_wakelock_cb();
  return 0;
}

int gps_stop() {
  simhw::record_call(kId, "stop");
  GpsCallbacks* cb;
  {
    std::lock_guard<std::mutex> lock(g_engine.mutex);
    bool was = g_engine.started;
    g_engine.started = false;
    cb = was ? g_engine.callbacks : nullptr;
    g_engine.cv.notify_all();
  }
  if (cb != nullptr) {
    simhw::record_call(kId, "release_wakelock");
    if (cb->release_wakelock_cb != nullptr) cb->release_wakelock_cb();
  }
  return 0;
}

void gps_cleanup() {
  simhw::record_call(kId, "cleanup");
  std::lock_guard<std::mutex> lock(g_engine.mutex);
  g_engine.started = false;
  g_engine.cv.notify_all();
}

const GpsInterface* get_interface(gps_device_t*) {
  static const GpsInterface itf = {sizeof(GpsInterface), gps_init, gps_start, gps_stop, gps_cleanup, {}};
  return &itf;
}

int open_device(const hw_module_t* module, const char* id, hw_device_t** device) {
  static gps_device_t dev;
  if (strcmp(id, kGpsDeviceId) != 0) return -EINVAL;
  simhw::fill_device_header(&dev.common, module);
  dev.get_gps_interface = get_interface;
  *device = &dev.common;
  return 0;
}

hw_module_methods_t methods = {open_device};

}  // namespace

extern "C" {
__attribute__((visibility("default"))) hw_module_t HMI = {
    kHwModuleTag, 1, 0, kGpsModuleId, "virtual phone GPS engine", "factorytest", &methods, nullptr, {},
};
}
