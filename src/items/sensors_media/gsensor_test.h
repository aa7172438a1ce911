// G-sensor (accelerometer) test: the operator puts the phone flat, upright and
// on its side; it passes when each axis has in turn read about one g within
// 20 seconds. It judges by itself: no button bar, no key.
#pragma once

struct TestContext;

#include <linux/input.h>

int test_gsensor_start(const TestContext& ctx);
// The worker: reads the accelerometer until every axis passed or the time
// is up, and leaves the run's verdict (1 pass, 2 fail).
void* gsensor_thread(void* arg);
// 0 when the reading counts as one g on its axis (readings above 10000 are
// in thousandths and are divided by 1000 first), -1 otherwise.
int gsensor_check_axis(int value);
// A fresh run: readings 0, no axis passed, no verdict.
void gsensor_reset_run(void);
// One accelerometer event: an absolute-axis value taken as that axis's
// reading, and each axis it makes one g marked passed ("通过！" in the
// current colour on the axis's row).
void gsensor_handle_event(const struct input_event& ev);
