// G-sensor (accelerometer) test: the operator puts the phone flat, upright and
// on its side; it passes when each axis has in turn read about one g within
// 20 seconds. It judges by itself: no button bar, no key.
#pragma once

struct TestContext;

#include <linux/input.h>

#include <stop_token>

int test_gsensor_start(const TestContext& ctx);
// The worker: reads the accelerometer until every axis passed, the time is
// up or stop is requested, and returns the run's verdict (1 pass, 2 fail).
// A failure to open the device is shown on text row *row, which it
// advances.
int gsensor_thread(const std::stop_token& stop, int* row);
// 0 when the reading counts as one g on its axis (readings above 10000 are
// in thousandths and are divided by 1000 first), -1 otherwise.
int gsensor_check_axis(int value);
// A fresh run: readings 0, no axis passed.
void gsensor_reset_run(void);
// One accelerometer event: an absolute-axis value taken as that axis's
// reading, and each axis it makes one g marked passed ("通过！" in the
// current colour on the axis's row).
void gsensor_handle_event(const struct input_event& ev);
