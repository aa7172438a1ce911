// The Bluetooth test: Bluetooth on through the hardware module, one device
// discovery stopped at the first device found, Bluetooth off and the stack
// unloaded; it passes when a device was found. The same scan runs in the
// background during the automatic runs (eng_bt_scan_start), judged at their
// end by test_bt_pretest.
#pragma once

struct TestContext;

#include <semaphore.h>

#include <atomic>
#include <cstdint>
#include <mutex>

#include "platform/bt_hal.h"

inline constexpr int kBtMaxDevices = 10;
inline constexpr int kBtNameMax = 248;

struct BtDevice {
  uint8_t addr[6];
  char addr_str[18];          // "%02X:%02X:%02X:%02X:%02X:%02X"
  char name[kBtNameMax + 1];  // cut to 248 bytes
};

namespace bt {
// Filled by the stack's device-found callback under bt_devices_lock; read by
// the scanning thread once the scan has ended.
extern BtDevice bt_devices[kBtMaxDevices];
extern std::atomic<int> bt_device_count;
extern std::mutex bt_devices_lock;
extern std::atomic<int> bt_enabled;        // 1 while the adapter reports on
extern std::atomic<int> bt_adapter_state;  // the last reported adapter state
extern std::atomic<const bt_interface_t*> sBtInterface;
// Made once and kept for the whole process (a stack's callback may come
// late); emptied at each scan's start.
extern sem_t bt_state_sem;
extern sem_t bt_discovery_sem;
}  // namespace bt

int test_bt_start(const TestContext& ctx);
int test_bt_pretest(const TestContext& ctx);
// One whole scan, synchronous.
void eng_bt_scan_start(void);

// The callback table the scan hands to the stack's init.
const bt_callbacks_t* bt_callbacks(void);
// Opens (semaphores emptied) or closes the window in which the stack's
// callbacks count for a scan; eng_bt_scan_start opens it at its start and
// closes it before the stack's cleanup. Outside it callbacks are logged and
// ignored.
void bt_scan_window(bool open);

// The address text of six address bytes (18 bytes with the terminator).
void bt_format_address(const uint8_t addr[6], char out[18]);
// The name and address of a device-found report; a missing one stays zero.
void bt_device_from_properties(int num_properties, const bt_property_t* properties, BtDevice* out);
