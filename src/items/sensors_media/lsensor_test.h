// Light and proximity sensor test: shows whether the proximity sensor reads
// near or far and the light level; passes by itself once the proximity
// sensor has reported twice and the light level has changed twice. The
// operator may end it with the hardware pass, fail and back keys.
#pragma once

struct TestContext;

#include <linux/input.h>

#include <stop_token>

int test_lsensor_start(const TestContext& ctx);
// The worker: reads both sensors until stop is requested or both conditions
// hold; then it shows "测试成功!" for a second and returns RESULT_PASS
// (kNoVerdict when stopped first).
int lsensor_thread(const std::stop_token& stop);
// Redraws the two status lines.
void lsensor_show_status(void);
// A fresh run's state (far, no reports, 0 lux; status row 2).
void lsensor_reset_run(void);
// One event of either sensor: a proximity report or a light reading counted,
// and the status lines redrawn.
void lsensor_handle_event(const struct input_event& ev);
// Both conditions hold: two proximity reports, and the light passed.
bool lsensor_passed(void);
