// Charger test: a worker reads the power-supply files, switches charging on
// and off and judges the charge current (test id 16).
#pragma once

#include <atomic>
#include <cstddef>

namespace power_storage {
// Set by the handler while its screen waits; the worker ends when it drops.
extern std::atomic<int> charge_test_running;
}  // namespace power_storage

// The current samples of one measurement.
inline constexpr int kChargeSamples = 50;
// Sorted samples dropped at each end before the mean is taken.
inline constexpr int kChargeTrimmed = 10;

int test_charge_start(void);
void* charge_thread(void* arg);

// The charge current of kChargeSamples samples: sorted (in place), the
// kChargeTrimmed lowest and highest dropped, the mean of the rest truncated
// toward zero. *sum (when given) receives the sum of the samples kept.
int charge_trimmed_mean(int* samples, int* sum);

// Readers and writers of the power-supply files (0 or 0.0 when a file cannot
// be read).
float charge_get_batvol(void);  // battery voltage, volts
float charge_get_chrvol(void);  // charger voltage, volts
// The charge-current file's text into buf (zeroed; at most size-1 bytes).
void charge_get_chrcur(char* buf, size_t size);
int battery_current(void);   // fuel-gauge current into the battery, mA
int charge_get_usbin(void);  // 1: a USB charger is online
int charge_get_acin(void);   // 1: an AC charger is online
int battery_online(void);    // 1: the battery reports health "Good"
int enable_charge(void);     // writes "0" to stop_charge; 1 on success
int disable_charge(void);    // writes "1" to stop_charge; 1 on success
