// Finding an input event device by its name, for the tests that read a
// device of their own beside the input thread (touch panel, sensors,
// headset keys). Touches no shared state: any thread may call it.
#pragma once

// An open, non-blocking, read-only descriptor of the first of
// "/dev/input/event0" .. "/dev/input/event9" whose device name contains name
// (case-sensitive); -1 when none does. The scan ends at the first number that
// does not exist. The descriptor belongs to the caller (dev_close).
int get_sensor_name(const char* name);
