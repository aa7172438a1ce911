// Sensor access of the sensor tests: switching the phone's sensors on and off
// through the sensors hardware module. Finding an input event device by its
// name (get_sensor_name), which other areas' tests use too, is in
// platform/input_lookup.h; it is included here for the callers that still
// reach it through this header.
//
// A sensor test calls sensor_start, sensor_enable, reads its events, then
// sensor_stop, all on the handler's thread (the module state has no lock).
// get_sensor_name touches no shared state and may run on any thread.
#pragma once

#include "platform/input_lookup.h"

// Loads the "sensors" module, opens its "poll" device and takes its sensor
// list. Failures are logged; the sensor count then stays 0. Returns 0.
int sensor_start(void);
// Re-arms every sensor of the list with a 1 ms period. Returns 0.
int sensor_enable(void);
// Switches every sensor off and closes the poll device; the close result (0
// when no device was held).
int sensor_stop(void);
// For the list entry at index: off, then (when enable is set) on with the
// period in milliseconds. Failures are logged. Returns 0.
int activate_sensors(int index, int period_ms, int enable);
// Entries of the list taken by the last sensor_start (0 when none).
int sensor_count(void);
