// The virtual phone's sensors hardware module, "sensors.default.so": an
// accelerometer, a light sensor and a proximity sensor. It is loaded into the
// program's process; their values come from the phone's sensor input devices,
// not from here. Every call the program makes is appended as one line to the
// call record of the device tree (kCallRecord), which the phone's scripts
// check:
//
//   open poll | activate HANDLE 0|1 | set-delay HANDLE NS | close
//
// with " refused" after a call that a script made the module refuse
// (kSensorsFaults: "sensors-fail").
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/sensors_hal.h"
#include "sim/hw/sensors_record.h"

namespace {

const sensor_t kSensors[] = {
    {"Zelvane 3-axis Accelerometer", "Zelvane", 1, kAccelerometerHandle, 1, 39.2f, 0.0383f, 0.2f, 10000, {}},
    {"Zelvane Light Sensor", "Zelvane", 1, kLightHandle, 5, 10000.0f, 1.0f, 0.1f, 0, {}},
    {"Zelvane Proximity Sensor", "Zelvane", 1, kProximityHandle, 8, 5.0f, 5.0f, 0.1f, 0, {}},
};

// The record lies in the device tree: the phone passes its folder to the
// program; the program's working directory is the tree otherwise.
std::string tree_file(const char* phone_path) {
  const char* root = getenv("FTSIM_ROOT");
  return std::string(root != nullptr ? root : ".") + phone_path;
}

// Whether a script made the module refuse this call (kSensorsFaults).
bool refused(const char* call) {
  FILE* f = fopen(tree_file(kSensorsFaults).c_str(), "re");
  if (f == nullptr) return false;
  char line[64];
  bool found = false;
  while (!found && fgets(line, sizeof line, f) != nullptr) {
    line[strcspn(line, "\r\n")] = '\0';
    found = strcmp(line, call) == 0;
  }
  fclose(f);
  return found;
}

void record(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void record(const char* fmt, ...) {
  std::string path = tree_file(kCallRecord);
  char line[128];
  va_list ap;
  va_start(ap, fmt);
  int n = vsnprintf(line, sizeof line - 1, fmt, ap);
  va_end(ap);
  if (n < 0) return;
  if (n > static_cast<int>(sizeof line) - 2) n = sizeof line - 2;
  line[n++] = '\n';
  int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return;
  (void)!write(fd, line, static_cast<size_t>(n));  // one write: lines never mix
  close(fd);
}

bool known(int handle) {
  for (const sensor_t& s : kSensors) {
    if (s.handle == handle) return true;
  }
  return false;
}

// A refused call is recorded with " refused" after it and answered -EIO, as
// a driver that cannot reach its chip answers.
int activate(sensors_poll_device_t*, int handle, int enabled) {
  if (refused(enabled != 0 ? "activate" : "deactivate")) {
    record("activate %d %d refused", handle, enabled);
    return -EIO;
  }
  record("activate %d %d", handle, enabled);
  return known(handle) ? 0 : -EINVAL;
}

int set_delay(sensors_poll_device_t*, int handle, int64_t ns) {
  if (refused("set-delay")) {
    record("set-delay %d %" PRId64 " refused", handle, ns);
    return -EIO;
  }
  record("set-delay %d %" PRId64, handle, ns);
  return known(handle) ? 0 : -EINVAL;
}

int poll_events(sensors_poll_device_t*, void*, int) { return -ENOSYS; }

// A refused close still frees the device: the program forgets it either way.
int close_device(hw_device_t* dev) {
  const bool refuse = refused("close");
  record(refuse ? "close refused" : "close");
  delete reinterpret_cast<sensors_poll_device_t*>(dev);
  return refuse ? -EIO : 0;
}

int open_device(const hw_module_t* module, const char* id, hw_device_t** device) {
  if (strcmp(id, kSensorsPollDevice) != 0 || refused("open")) {
    record("open %s refused", id);
    return strcmp(id, kSensorsPollDevice) != 0 ? -EINVAL : -EIO;
  }
  auto* dev = new sensors_poll_device_t{};
  dev->common.tag = kHwDeviceTag;
  dev->common.version = 1;
  dev->common.module = const_cast<hw_module_t*>(module);
  dev->common.close = close_device;
  dev->activate = activate;
  dev->set_delay = set_delay;
  dev->poll = poll_events;
  *device = &dev->common;
  record("open %s", id);
  return 0;
}

int get_sensors_list(sensors_module_t*, const sensor_t** list) {
  *list = kSensors;
  return static_cast<int>(sizeof kSensors / sizeof kSensors[0]);
}

hw_module_methods_t methods = {open_device};

}  // namespace

extern "C" {
__attribute__((visibility("default"))) sensors_module_t HMI = {
    {kHwModuleTag, 1, 0, kSensorsModuleId, "Zelvane sensors", "factorytest", &methods, nullptr, {}},
    get_sensors_list,
};
}
