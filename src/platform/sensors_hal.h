// The sensors hardware module as the program uses it: the module record with
// its sensor list, the "poll" device with activate and set-delay, and one
// entry of the sensor list. The sensor values themselves are not read through
// the module: the tests read them from the sensors' input event devices.
#pragma once

#include <cstdint>

#include "platform/hw_module.h"

inline constexpr const char* kSensorsModuleId = "sensors";
inline constexpr const char* kSensorsPollDevice = "poll";

// One sensor of the module's list.
struct sensor_t {
  const char* name;
  const char* vendor;
  int version;
  int handle;
  int type;
  float max_range;
  float resolution;
  float power;    // mA
  int min_delay;  // us
  void* reserved[8];
};

struct sensors_module_t {
  hw_module_t common;
  // Points *list at the module's sensors; returns their count.
  int (*get_sensors_list)(sensors_module_t* module, const sensor_t** list);
};

struct sensors_poll_device_t {
  hw_device_t common;
  // Switches the sensor with this handle on (1) or off (0); 0 or a negative errno.
  int (*activate)(sensors_poll_device_t* dev, int handle, int enabled);
  // The sensor's sampling period in nanoseconds; 0 or a negative errno.
  int (*set_delay)(sensors_poll_device_t* dev, int handle, int64_t ns);
  // Reads sensor events (the program does not use it).
  int (*poll)(sensors_poll_device_t* dev, void* events, int count);
};
