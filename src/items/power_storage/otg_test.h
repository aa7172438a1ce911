// OTG test: an OTG cable with a USB disk is plugged within 30 seconds; the
// screen shows the port's mode and the disk with its capacity, and the
// operator judges (test id 25). Pass is refused until a disk has been seen.
#pragma once

#include <atomic>

namespace power_storage {
// Set by the handler while its screen waits; the worker ends when it drops.
extern std::atomic<int> otg_test_running;
}  // namespace power_storage

int test_otg_start(void);
void* otg_check_thread(void* arg);
