// A sensors module whose sensor list and answers come from the input: any
// number of sensors (up to 64) with any names (or none) and handles, and a
// poll device that refuses the open, an activate, a deactivate, a period or
// the close as the input says. sensor_start, sensor_enable and sensor_stop
// run over it; what must hold: each sensor is switched off before it is
// switched on, only sensors of the list are touched, a sensor that was
// switched on gets the 1 ms period, the device is closed exactly once, and
// afterwards no list is kept.
//
// The module is this target's own record, handed out by the hardware-module
// lookup below (the loader's search of the module files is the hardware
// module unit tests' subject).
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "items/sensors_media/sensor_access.h"
#include "platform/sensors_hal.h"

namespace {

constexpr int kMaxSensors = 64;

// The input as the module's behaviour: read front to back, zero when used up.
struct Script {
  const uint8_t* p = nullptr;
  size_t n = 0;
  uint8_t next() {
    if (n == 0) return 0;
    n--;
    return *p++;
  }
};

Script g_in;
uint8_t g_refuse = 0;  // bit 0 open, 1 activate, 2 deactivate, 3 set-delay, 4 close
std::vector<sensor_t> g_list;
std::vector<std::string> g_names;
// What the device was asked, per sensor handle: -1 off, 0 untouched, 1 on.
std::vector<int> g_state;
std::vector<int> g_period_set;
int g_closes = 0;
bool g_open = false;

int index_of(int handle) {
  for (size_t i = 0; i < g_list.size(); i++)
    if (g_list[i].handle == handle) return static_cast<int>(i);
  abort();  // a handle the list does not hold
}

int activate(sensors_poll_device_t*, int handle, int enabled) {
  if (!g_open) abort();
  int i = index_of(handle);
  const bool refuse = (g_refuse & (enabled ? 2 : 4)) != 0 && (g_in.next() & 1);
  if (enabled) {
    if (g_state[i] != -1) abort();  // switched on without being switched off first
  }
  if (refuse) return -EIO;
  g_state[i] = enabled ? 1 : -1;
  return 0;
}

int set_delay(sensors_poll_device_t*, int handle, int64_t ns) {
  if (!g_open) abort();
  int i = index_of(handle);
  if (g_state[i] != 1 || ns != 1000000) abort();  // only after a switch-on, 1 ms
  g_period_set[i] = 1;
  return (g_refuse & 8) != 0 && (g_in.next() & 1) ? -EINVAL : 0;
}

int poll_events(sensors_poll_device_t*, void*, int) { return -ENOSYS; }

sensors_poll_device_t g_device;

int close_device(hw_device_t*) {
  if (!g_open) abort();
  g_open = false;
  g_closes++;
  return (g_refuse & 16) != 0 ? -EIO : 0;
}

int open_device(const hw_module_t*, const char* id, hw_device_t** device) {
  if (strcmp(id, kSensorsPollDevice) != 0) abort();
  if (g_refuse & 1) return -EIO;
  g_device = {};
  g_device.common.tag = kHwDeviceTag;
  g_device.common.close = close_device;
  g_device.activate = activate;
  g_device.set_delay = set_delay;
  g_device.poll = poll_events;
  g_open = true;
  *device = &g_device.common;
  return 0;
}

int get_sensors_list(sensors_module_t*, const sensor_t** list) {
  *list = g_list.empty() ? nullptr : g_list.data();
  return static_cast<int>(g_list.size());
}

hw_module_methods_t g_methods = {open_device};
sensors_module_t g_module = {
    {kHwModuleTag, 1, 0, kSensorsModuleId, "fuzz sensors", "fuzz", &g_methods, nullptr, {}},
    get_sensors_list,
};

}  // namespace

extern "C" int hw_get_module(const char* id, const hw_module_t** module) {
  if (strcmp(id, kSensorsModuleId) != 0) return -ENOENT;
  *module = &g_module.common;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  g_in = {data + 2, size - 2};
  g_refuse = data[0];
  const int count = data[1] % (kMaxSensors + 1);
  g_list.assign(static_cast<size_t>(count), sensor_t{});
  g_names.assign(static_cast<size_t>(count), std::string());
  for (int i = 0; i < count; i++) {
    // Distinct handles (the lookup above needs to tell them apart), spread
    // over the int range; names of any bytes, or none at all.
    const uint8_t b = g_in.next();
    g_list[i].handle = static_cast<int>(static_cast<unsigned>(b) << 24 | static_cast<unsigned>(i));
    const size_t len = g_in.next() % 40;
    for (size_t k = 0; k < len; k++) g_names[i] += static_cast<char>(g_in.next() | 1);  // no zero byte inside
    g_list[i].name = (b & 0x80) != 0 ? nullptr : g_names[i].c_str();
  }
  g_state.assign(static_cast<size_t>(count), 0);
  g_period_set.assign(static_cast<size_t>(count), 0);
  g_closes = 0;
  g_open = false;

  sensor_start();
  const bool opened = g_open;
  if (sensor_count() != (opened ? count : 0)) abort();
  sensor_enable();
  for (int i = 0; i < count; i++) {
    if (g_state[i] == 1 && !g_period_set[i]) abort();  // switched on without its period
  }
  sensor_stop();
  if (g_closes != (opened ? 1 : 0) || g_open || sensor_count() != 0) abort();
  for (int i = 0; i < count && opened; i++) {
    if (g_state[i] == 1 && (g_refuse & 4) == 0) abort();  // left on though switching off works
  }
  return 0;
}
