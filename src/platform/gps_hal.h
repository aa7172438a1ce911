// The GPS hardware module as the GPS test uses it and the virtual phone
// provides it: the device that yields the interface, the interface, the
// callback record handed to its init and the satellite status report.
// Entries the test does not use are placeholders that keep every used entry
// at its word position; sizes are those of these structures.
#pragma once

#include <pthread.h>

#include <cstddef>
#include <cstdint>

#include "platform/hw_module.h"

inline constexpr const char* kGpsModuleId = "gps";
inline constexpr const char* kGpsDeviceId = "gps";
inline constexpr int kGpsMaxSvs = 32;  // satellite entries a report can carry

struct GpsSvInfo {
  size_t size;  // sizeof(GpsSvInfo)
  int prn;
  float snr;
  float elevation;
  float azimuth;
};

struct GpsSvStatus {
  size_t size;  // sizeof(GpsSvStatus)
  int num_svs;  // entries of sv_list in use
  GpsSvInfo sv_list[kGpsMaxSvs];
  uint32_t ephemeris_mask;
  uint32_t almanac_mask;
  uint32_t used_in_fix_mask;
};

using gps_placeholder_t = void (*)(void);

struct GpsCallbacks {
  size_t size;                                                       // 1: sizeof(GpsCallbacks)
  void (*location_cb)(void* location);                               // 2
  void (*status_cb)(void* status);                                   // 3
  void (*sv_status_cb)(GpsSvStatus* sv_info);                        // 4
  void (*nmea_cb)(int64_t timestamp, const char* nmea, int length);  // 5
  void (*set_capabilities_cb)(uint32_t capabilities);                // 6
  void (*acquire_wakelock_cb)(void);                                 // 7
  void (*release_wakelock_cb)(void);                                 // 8
  pthread_t (*create_thread_cb)(const char* name, void (*start)(void*), void* arg);  // 9
  void (*request_utc_time_cb)(void);                                                 // 10
};

struct GpsInterface {
  size_t size;  // sizeof(GpsInterface)
  int (*init)(GpsCallbacks* callbacks);
  int (*start)(void);
  int (*stop)(void);
  void (*cleanup)(void);
  gps_placeholder_t unused[5];  // time and location injection, aiding data, mode, extensions
};

struct gps_device_t {
  hw_device_t common;
  const GpsInterface* (*get_gps_interface)(gps_device_t* device);
};
