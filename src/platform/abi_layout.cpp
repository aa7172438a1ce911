// Compile-time checks of what the program assumes of its declarations of
// outside layouts: the tables it exchanges with hardware modules built apart
// from it, and the kernel's input event. Every build checks them for its own
// processor, so a 32-bit ARM build proves the 32-bit positions (the size
// words a module compares, 60 for the Bluetooth callbacks, 40 for the GPS
// callbacks, 16-byte input events) and a 64-bit build the 64-bit ones. The
// unit of the tables is the word of hw_module.h (kHwWord, a pointer).
#include <linux/input.h>

#include <cstddef>

#include "platform/gps_hal.h"
#include "platform/sensors_hal.h"
#include "platform/bt_hal.h"
#include "platform/hw_module.h"

namespace {

constexpr size_t W = kHwWord;

// The input readers accept exactly sizeof(input_event) bytes a read: the
// kernel's record of two longs of time (of the kernel's own word size) and
// type, code and value.
static_assert(sizeof(input_event) == 2 * sizeof(__kernel_ulong_t) + 8);
static_assert(offsetof(input_event, type) == 2 * sizeof(__kernel_ulong_t) &&
              offsetof(input_event, code) == offsetof(input_event, type) + 2 &&
              offsetof(input_event, value) == offsetof(input_event, type) + 4);
static_assert(W != 4 || sizeof(input_event) == 16, "a 32-bit build reads 16-byte events");
static_assert(W != 8 || sizeof(input_event) == 24, "a 64-bit build reads 24-byte events");

// Devices: the interface getter is the first word after the common header.
static_assert(offsetof(bluetooth_device_t, get_bluetooth_interface) == sizeof(hw_device_t));
static_assert(offsetof(gps_device_t, get_gps_interface) == sizeof(hw_device_t));
static_assert(offsetof(sensors_poll_device_t, activate) == sizeof(hw_device_t) &&
              offsetof(sensors_poll_device_t, set_delay) == sizeof(hw_device_t) + W &&
              offsetof(sensors_poll_device_t, poll) == sizeof(hw_device_t) + 2 * W);
static_assert(offsetof(sensors_module_t, get_sensors_list) == sizeof(hw_module_t) &&
              sizeof(sensors_module_t) == sizeof(hw_module_t) + W);

// Bluetooth: the size word and 14 callback words (60 bytes on 32 bits); the
// entries used at their word positions.
static_assert(sizeof(bt_callbacks_t) == 15 * W && offsetof(bt_callbacks_t, size) == 0 &&
              offsetof(bt_callbacks_t, adapter_state_changed_cb) == 1 * W &&
              offsetof(bt_callbacks_t, device_found_cb) == 4 * W &&
              offsetof(bt_callbacks_t, discovery_state_changed_cb) == 5 * W &&
              offsetof(bt_callbacks_t, thread_event_cb) == 10 * W);
static_assert(W != 4 || sizeof(bt_callbacks_t) == 60);
static_assert(sizeof(bt_os_callouts_t) == 4 * W && offsetof(bt_os_callouts_t, set_wake_alarm) == W &&
              offsetof(bt_os_callouts_t, acquire_wake_lock) == 2 * W &&
              offsetof(bt_os_callouts_t, release_wake_lock) == 3 * W);
static_assert(W != 4 || sizeof(bt_os_callouts_t) == 16);
static_assert(offsetof(bt_interface_t, init) == 1 * W && offsetof(bt_interface_t, enable) == 2 * W &&
              offsetof(bt_interface_t, disable) == 3 * W && offsetof(bt_interface_t, cleanup) == 6 * W &&
              offsetof(bt_interface_t, set_adapter_property) == 9 * W &&
              offsetof(bt_interface_t, start_discovery) == 15 * W &&
              offsetof(bt_interface_t, cancel_discovery) == 16 * W &&
              offsetof(bt_interface_t, set_os_callouts) == 28 * W && sizeof(bt_interface_t) == 29 * W);
static_assert(offsetof(bt_property_t, type) == 0 && offsetof(bt_property_t, len) == 4 &&
              offsetof(bt_property_t, val) == 8);

// GPS: the callback record is ten words (40 bytes on 32 bits), the
// interface the size word and nine entries.
static_assert(sizeof(GpsCallbacks) == 10 * W && offsetof(GpsCallbacks, size) == 0 &&
              offsetof(GpsCallbacks, location_cb) == 1 * W && offsetof(GpsCallbacks, status_cb) == 2 * W &&
              offsetof(GpsCallbacks, sv_status_cb) == 3 * W && offsetof(GpsCallbacks, nmea_cb) == 4 * W &&
              offsetof(GpsCallbacks, set_capabilities_cb) == 5 * W &&
              offsetof(GpsCallbacks, acquire_wakelock_cb) == 6 * W &&
              offsetof(GpsCallbacks, release_wakelock_cb) == 7 * W &&
              offsetof(GpsCallbacks, create_thread_cb) == 8 * W &&
              offsetof(GpsCallbacks, request_utc_time_cb) == 9 * W);
static_assert(W != 4 || sizeof(GpsCallbacks) == 40);
static_assert(sizeof(GpsInterface) == 10 * W && offsetof(GpsInterface, init) == 1 * W &&
              offsetof(GpsInterface, start) == 2 * W && offsetof(GpsInterface, stop) == 3 * W &&
              offsetof(GpsInterface, cleanup) == 4 * W);
// A satellite report: the count after the size word, entries of size word,
// number and three floats (20 bytes on 32 bits) after it, the SNR in the
// entry after its number.
static_assert(offsetof(GpsSvStatus, num_svs) == W && offsetof(GpsSvStatus, sv_list) == 2 * W);
static_assert(offsetof(GpsSvInfo, prn) == W && offsetof(GpsSvInfo, snr) == W + 4 &&
              sizeof(GpsSvInfo) == (W + 16 + W - 1) / W * W);
static_assert(W != 4 || (sizeof(GpsSvInfo) == 20 && offsetof(GpsSvStatus, sv_list) == 8 &&
                         offsetof(GpsSvStatus, sv_list[0].snr) == 16));

// Sensors: one entry of the module's list, two name words, four ints, three
// floats, the minimum delay and eight reserved words (68 bytes on 32 bits).
static_assert(offsetof(sensor_t, vendor) == W && offsetof(sensor_t, version) == 2 * W &&
              offsetof(sensor_t, handle) == 2 * W + 4 && offsetof(sensor_t, type) == 2 * W + 8 &&
              offsetof(sensor_t, max_range) == 2 * W + 12 && offsetof(sensor_t, resolution) == 2 * W + 16 &&
              offsetof(sensor_t, power) == 2 * W + 20 && offsetof(sensor_t, min_delay) == 2 * W + 24 &&
              offsetof(sensor_t, reserved) == (2 * W + 28 + W - 1) / W * W &&
              sizeof(sensor_t) == offsetof(sensor_t, reserved) + 8 * W);
static_assert(W != 4 || sizeof(sensor_t) == 68);

}  // namespace
