/*
 * Reaches the phone's sensors through the hardware module in three stages: load the module and
 * open its poll device, switch each listed sensor on, then switch them off and close the device.
 * The stages share the file's static pointers and count, and a non-zero count implies both a
 * device and a list. After a failed start the later calls therefore do nothing.
 */
#include "items/sensors_media/sensor_access.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/log.h"
#include "platform/platform.h"
#include "platform/sensors_hal.h"

namespace {

// Written by sensor_start and sensor_stop on the handler's thread only.
sensors_module_t* g_module = nullptr;
sensors_poll_device_t* g_device = nullptr;
const sensor_t* g_list = nullptr;
int g_count = 0;

}  // namespace

int sensor_start(void) {
  g_device = nullptr;
  g_list = nullptr;
  g_count = 0;
  const hw_module_t* module = nullptr;
  int err = hw_get_module(kSensorsModuleId, &module);
  if (err != 0 || module == nullptr) {
    LOGE("mmitest hw_get_module() failed (%s)\n", strerror(-err));
    return 0;
  }
  g_module = reinterpret_cast<sensors_module_t*>(const_cast<hw_module_t*>(module));
  hw_device_t* device = nullptr;
  // A module without an open entry yields -ENOSYS and so takes the same failure path as a refused
  // open.
  err = module->methods != nullptr && module->methods->open != nullptr
            ? module->methods->open(module, kSensorsPollDevice, &device)
            : -ENOSYS;
  if (err != 0 || device == nullptr) {
    LOGE("mmitest sensors_open() failed (%s)\n", strerror(err < 0 ? -err : EINVAL));
    return 0;
  }
  g_device = reinterpret_cast<sensors_poll_device_t*>(device);
  const sensor_t* list = nullptr;
  int count = g_module->get_sensors_list != nullptr ? g_module->get_sensors_list(g_module, &list) : 0;
  if (count > 0 && list != nullptr) {
    // Only the pointer is kept, not a copy of the entries. With an empty list the device stays
    // held, so sensor_stop still closes it.
    g_list = list;
    g_count = count;
  }
  return 0;
}

// A sensor's name for the log: the module's text, or "" when it gives none.
static const char* sensor_name(const sensor_t& s) { return s.name != nullptr ? s.name : ""; }

// Switching off comes first even when enabling, and a failure there ends the call. The period is
// widened to 64 bits before it becomes nanoseconds: 1 ms gives 1000000, while 3000 ms would
// overflow a 32-bit int.
int activate_sensors(int index, int period_ms, int enable) {
  if (g_device == nullptr || index < 0 || index >= g_count) return 0;
  const sensor_t& s = g_list[index];
  if (g_device->activate(g_device, s.handle, 0) != 0) {
    LOGE("mmitest deactivate() for '%s'failed\n", sensor_name(s));
    return 0;
  }
  if (enable == 0) return 0;
  int err = g_device->activate(g_device, s.handle, 1);
  if (err != 0) {
    // Either sign of error code is accepted: -22 and 22 both set errno to 22.
    errno = err < 0 ? -err : err;
    LOGE("mmitest activate() for '%s'failed " ERRNO_FMT "\n", sensor_name(s), ERRNO_ARGS);
    return 0;
  }
  // A refused period is a module failure like the others: logged, and the
  // sensor stays as the module left it.
  err = g_device->set_delay(g_device, s.handle, static_cast<int64_t>(period_ms) * 1000000);
  if (err != 0) {
    errno = err < 0 ? -err : err;
    LOGE("mmitest setDelay() for '%s'failed " ERRNO_FMT "\n", sensor_name(s), ERRNO_ARGS);
  }
  return 0;
}

int sensor_enable(void) {
  for (int i = 0; i < g_count; i++) {
    activate_sensors(i, 1, 1);
    LOGD("activate_sensors(ON) for '%s'\n", sensor_name(g_list[i]));
  }
  return 0;
}

int sensor_stop(void) {
  if (g_device == nullptr) return 0;
  // Must precede the close, since it calls through g_device. The period of 0 is never used,
  // because enable 0 returns before set_delay.
  for (int i = 0; i < g_count; i++) activate_sensors(i, 0, 0);
  int err = g_device->common.close != nullptr ? g_device->common.close(&g_device->common) : 0;
  if (err != 0) {
    errno = err < 0 ? -err : err;
    LOGE("mmitest sensors_close() failed" ERRNO_FMT "\n", ERRNO_ARGS);
  }
  // Cleared even when the close failed, so a second stop returns 0 without touching the old
  // handle.
  g_device = nullptr;
  g_list = nullptr;
  g_count = 0;
  return err;
}

int sensor_count(void) { return g_count; }
