// Charger test: a worker reads the power-supply files, switches charging on
// and off and judges the charge current (test id 16).
#pragma once

struct TestContext;

#include <cstddef>

// The current samples of one measurement.
inline constexpr int kChargeSamples = 50;
// Sorted samples dropped at each end before the mean is taken.
inline constexpr int kChargeTrimmed = 10;

int test_charge_start(const TestContext& ctx);

// The largest current, in mA, that a battery can carry either way (100 A): a
// reading beyond it comes from a broken gauge or driver, and is a failed read,
// not a current.
inline constexpr long long kMaxBatteryCurrentMa = 100000;

// A current text read as atoi reads it (leading blanks, a sign, the digits up
// to the first other character; 0 without any), in 64 bits so that no text
// wraps. True when the value lies within +-kMaxBatteryCurrentMa.
bool charge_parse_ma(const char* text, long long* ma);

// The charge current of kChargeSamples samples: sorted (in place), the
// kChargeTrimmed lowest and highest dropped, the mean of the rest truncated
// toward zero. *sum (when given) receives the sum of the samples kept. The
// sum is taken in 64 bits: no samples make it wrap.
int charge_trimmed_mean(int* samples, long long* sum);

// The judgements of the worker. A trimmed mean passes above 199 mA.
bool charge_current_passes(int current_ma);
// With an external charger IC, on the fuel gauge's readings c (charging on),
// d (charging stopped) and e (charging on again): both rises above 300 mA, or
// e above -40 mA. Every reading must be a current a battery can carry.
bool ext_charge_ic_passes(long long c, long long d, long long e);

// Readers and writers of the power-supply files (0 or 0.0 when a file cannot
// be read).
float charge_get_batvol(void);  // battery voltage, volts
float charge_get_chrvol(void);  // charger voltage, volts
// The charge-current file's text into buf (zeroed; at most size-1 bytes).
void charge_get_chrcur(char* buf, size_t size);
// The fuel gauge's current into the battery, mA (0 when unreadable; a
// reading beyond +-kMaxBatteryCurrentMa is returned as read, and logged).
long long battery_current(void);
int charge_get_usbin(void);  // 1: a USB charger is online
int charge_get_acin(void);   // 1: an AC charger is online
int battery_online(void);    // 1: the battery reports health "Good"
int enable_charge(void);     // writes "0" to stop_charge; 1 on success
int disable_charge(void);    // writes "1" to stop_charge; 1 on success
