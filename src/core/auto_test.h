// The automatic runs: every present test of the board (PCBA run) or of the
// whole phone one after the other, the Wi-Fi and Bluetooth scans (and, in the
// PCBA run, the GPS) working in the background meanwhile and judged at the
// end, with a retest of every failed test on request.
#pragma once

#include "core/test_registry.h"

// Root-menu handlers; each returns 0.
int PCBA_auto_all_test(void);
int auto_all_test(void);

// Background thread bodies (never joined).
void eng_bt_wifi_start(void);
void test_gps_open(void);

// Runs the handler of every entry of the run list whose stored result in
// ctx's store is a fail, in order, handed ctx (an automatic one); stops at a
// handler that answers the middle button or volume-up.
void retest_fail_cases(const TestCase* const* run, int count, const TestContext& ctx);
