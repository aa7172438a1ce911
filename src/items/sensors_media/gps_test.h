// The GPS test: starts the engine through the GPS hardware module and passes
// as soon as more than 3 satellites are in view with one of them above SNR
// 34; fails after 30 s. The automatic runs open the engine in the background
// (gpsOpen) and judge the last satellite report at their end
// (test_gps_pretest).
#pragma once

struct TestContext;

#include <atomic>
#include <ctime>

#include "platform/gps_hal.h"

inline constexpr int kGpsMaxSnrs = 40;

namespace gps {
// Obtained and initialised once per process, never released.
extern std::atomic<const GpsInterface*> sGpsIntrfc;
extern std::atomic<int> gps_enabled;
// Written by the satellite status callback on the module's thread.
extern std::atomic<int> sv_count;             // satellites of the latest report
extern std::atomic<int> sv_prev_count;        // the count before it
extern std::atomic<int> sv_bg_count;          // the latest count; 0 at every gpsOpen
extern std::atomic<int> sv_snr[kGpsMaxSnrs];  // integer parts of the SNRs
extern std::atomic<int> sv_snr_count;         // entries of sv_snr filled
extern std::atomic<time_t> gOpenTime;
}  // namespace gps

int test_gps_start(const TestContext& ctx);
int test_gps_pretest(const TestContext& ctx);
// 0 when the engine runs (or already did); -1 when the module or its
// interface cannot be set up.
int gpsOpen(void);
int gpsClose(void);

// The satellite status callback.
void gps_sv_status_callback(GpsSvStatus* status);
// The integer part of an SNR, truncated toward zero; a value that is no
// number or out of an int's range is taken as 0 or the nearest bound.
int snr_integer(float snr);
// More than 3 satellites, one of them above SNR 34, in the latest report.
bool gps_catch_star(void);
