// G-sensor (accelerometer) test: the operator puts the phone flat, upright and
// on its side; it passes when each axis has in turn read about one g within
// 20 seconds. It judges by itself: no button bar, no key.
#pragma once

int test_gsensor_start(void);
// The worker: reads the accelerometer until every axis passed or the time
// is up, and leaves the run's verdict (1 pass, 2 fail).
void* gsensor_thread(void* arg);
// 0 when the reading counts as one g on its axis (readings above 10000 are
// in thousandths and are divided by 1000 first), -1 otherwise.
int gsensor_check_axis(int value);
