// Finding an input event device by the name its driver gives it: the sensor
// tests, the headset test and the touch tests each look up their device so.
#pragma once

// An open, non-blocking, read-only descriptor of the first of
// "/dev/input/event0" .. "/dev/input/event9" whose device name contains name
// (case-sensitive); -1 when none does. The scan ends at the first number that
// does not exist. The descriptor belongs to the caller (dev_close).
int get_sensor_name(const char* name);
