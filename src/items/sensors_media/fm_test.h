// The FM radio test (id 18): with a headset plugged in (its cable is the
// antenna), the receiver "/dev/fm" is powered up, seeks the first station from
// 87.5 MHz upward, tunes to it and reads its signal strength; the test passes
// at -105 dBm or stronger.
#pragma once

struct TestContext;

#include <cstddef>

#include "platform/fm_device.h"

// The receiver's side of the test, steps logged as they go. fm_tune_in opens
// "/dev/fm", powers it up, seeks the first station from 87.5 MHz, tunes to
// it and reads its raw strength (0 when unreadable) into *freq and *raw; on
// FM_NO_RECEIVER the device is closed again, on FM_NO_STATION it stays open
// and powered. fm_switch_off powers it down and closes it: 0, or -1 when the
// close failed.
enum { FM_TUNED = 0, FM_NO_RECEIVER = 1, FM_NO_STATION = 2 };
int fm_tune_in(int* freq, int* raw);
int fm_switch_off();

// The signal strength in dBm of a raw reading: -(raw / 10), truncated.
int fm_rssi_dbm(int raw);
// The test's rule: -105 dBm ... -1 dBm passes.
bool fm_strength_passes(int dbm);
// "设置接收频率:101.7MHz" for 1017.
void fm_frequency_line(char* out, size_t size, int freq);

// The headset switch: 1 opens it, 2 reads its state into *out, 0 closes it.
// 0 on success, -1 otherwise (an unknown command is logged and gives 0).
int fm_check_headset(int command, int* out);

int test_fm_start(const TestContext& ctx);
