// The Bluetooth hardware module as the Bluetooth test uses it: the device
// that yields the interface table, the table, the callback table handed to
// its init and the OS call-outs. Entries the test does not use are kept as
// placeholders so that every used entry sits at its word position; sizes are
// those of these structures.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/hw_module.h"

inline constexpr const char* kBtModuleId = "bluetooth";
inline constexpr const char* kBtDeviceId = "bluetooth";

// Status codes of interface requests.
enum : int {
  BT_STATUS_SUCCESS = 0,
  BT_STATUS_FAIL = 1,
  BT_STATUS_NOT_READY = 2,
  BT_STATUS_NOMEM = 3,
  BT_STATUS_BUSY = 4,
  BT_STATUS_DONE = 5,
  BT_STATUS_UNSUPPORTED = 6,
};

enum : int { BT_STATE_OFF = 0, BT_STATE_ON = 1 };
enum : int { BT_DISCOVERY_STOPPED = 0, BT_DISCOVERY_STARTED = 1 };
enum : int { BT_THREAD_STARTED = 0, BT_THREAD_ENDED = 1 };

// Property types.
enum : int {
  BT_PROPERTY_BDNAME = 1,     // the name's bytes, not terminated
  BT_PROPERTY_BDADDR = 2,     // six address bytes
  BT_PROPERTY_SCAN_MODE = 7,  // one int
};
enum : int { BT_SCAN_MODE_CONNECTABLE_DISCOVERABLE = 2 };

struct bt_property_t {
  int type;
  int len;
  void* val;
};

using bt_placeholder_t = void (*)(void);

struct bt_callbacks_t {
  size_t size;                                                             // 0: sizeof(bt_callbacks_t)
  void (*adapter_state_changed_cb)(int state);                             // 1
  bt_placeholder_t unused_2_3[2];                                          // 2, 3
  void (*device_found_cb)(int num_properties, bt_property_t* properties);  // 4
  void (*discovery_state_changed_cb)(int state);                           // 5
  bt_placeholder_t unused_6_9[4];                                          // 6 .. 9
  void (*thread_event_cb)(int event);                                      // 10
  bt_placeholder_t unused_11_14[4];                                        // 11 .. 14
};

using bt_alarm_cb = void (*)(void* data);

struct bt_os_callouts_t {
  size_t size;  // sizeof(bt_os_callouts_t)
  bool (*set_wake_alarm)(uint64_t delay_millis, bool should_wake, bt_alarm_cb cb, void* data);
  int (*acquire_wake_lock)(const char* lock_name);
  int (*release_wake_lock)(const char* lock_name);
};

struct bt_interface_t {
  size_t size;                                                 // 0
  int (*init)(bt_callbacks_t* callbacks);                      // 1
  int (*enable)(bool guest_mode);                              // 2
  int (*disable)(void);                                        // 3
  bt_placeholder_t unused_4_5[2];                              // 4, 5
  void (*cleanup)(void);                                       // 6
  bt_placeholder_t unused_7_8[2];                              // 7, 8
  int (*set_adapter_property)(const bt_property_t* property);  // 9
  bt_placeholder_t unused_10_14[5];                            // 10 .. 14
  int (*start_discovery)(void);                                // 15
  int (*cancel_discovery)(void);                               // 16
  bt_placeholder_t unused_17_27[11];                           // 17 .. 27
  int (*set_os_callouts)(bt_os_callouts_t* callouts);          // 28
};

struct bluetooth_device_t {
  hw_device_t common;
  const bt_interface_t* (*get_bluetooth_interface)(void);
};
