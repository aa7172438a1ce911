// Hardware modules: shared objects that drive a piece of the phone's hardware
// (sensors, Bluetooth, GPS), found by id and opened through a method of their
// own.
//
// A module "<id>.<variant>.so" lives in "/system/lib/hw/" (mapped: on the
// virtual phone, in its tree) and exports its module record under the symbol
// kHwModuleInfoSymbol. The variant is the value of the first of the properties
// "ro.hardware", "ro.product.board", "ro.board.platform" and "ro.arch" that
// is set and names an existing file, else "default". A device opened through
// the record's methods starts with an hw_device_t header; the interfaces of the
// sensors, Bluetooth and GPS devices are declared by the tests that use them.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr uint32_t make_hw_tag(char a, char b, char c, char d) {
  return static_cast<uint32_t>(a) << 24 | static_cast<uint32_t>(b) << 16 | static_cast<uint32_t>(c) << 8 |
         static_cast<uint32_t>(d);
}
inline constexpr uint32_t kHwModuleTag = make_hw_tag('H', 'W', 'M', 'T');
inline constexpr uint32_t kHwDeviceTag = make_hw_tag('H', 'W', 'D', 'T');
inline constexpr const char* kHwModuleInfoSymbol = "HMI";
inline constexpr const char* kHwModuleDir = "/system/lib/hw/";

struct hw_module_t;
struct hw_device_t;

struct hw_module_methods_t {
  // Opens the module's device named id; 0 and *device set, or a negative errno.
  int (*open)(const hw_module_t* module, const char* id, hw_device_t** device);
};

// The record a module exports. A module's own record (for example the sensors
// module's, with its sensor list method) begins with this one.
struct hw_module_t {
  uint32_t tag;  // kHwModuleTag
  uint16_t module_api_version;
  uint16_t hal_api_version;
  const char* id;
  const char* name;
  const char* author;
  hw_module_methods_t* methods;
  void* dso;  // set by the loader
  uintptr_t reserved[25];
};

// The header every device begins with.
struct hw_device_t {
  uint32_t tag;  // kHwDeviceTag
  uint32_t version;
  hw_module_t* module;
  uintptr_t reserved[12];
  int (*close)(hw_device_t* device);
};

// Modules are built apart from the program, for the same processor: both
// sides must find every field at the same word position. A word is a
// pointer (4 bytes on 32-bit ARM, 8 on arm64 and x86-64); the record is 128
// bytes on a 32-bit build and 248 on a 64-bit one, the header 64 and 120.
inline constexpr size_t kHwWord = sizeof(void*);
static_assert(offsetof(hw_module_t, tag) == 0 && offsetof(hw_module_t, module_api_version) == 4 &&
              offsetof(hw_module_t, hal_api_version) == 6 && offsetof(hw_module_t, id) == 8 &&
              offsetof(hw_module_t, name) == 8 + kHwWord &&
              offsetof(hw_module_t, author) == 8 + 2 * kHwWord &&
              offsetof(hw_module_t, methods) == 8 + 3 * kHwWord &&
              offsetof(hw_module_t, dso) == 8 + 4 * kHwWord && sizeof(hw_module_t) == 8 + 30 * kHwWord);
static_assert(offsetof(hw_device_t, tag) == 0 && offsetof(hw_device_t, version) == 4 &&
              offsetof(hw_device_t, module) == 8 && offsetof(hw_device_t, close) == 8 + 13 * kHwWord &&
              sizeof(hw_device_t) == 8 + 14 * kHwWord);
static_assert(sizeof(hw_module_methods_t) == kHwWord);
static_assert(kHwWord != 4 || (sizeof(hw_module_t) == 128 && sizeof(hw_device_t) == 64));

// Finds and loads the module of id. 0 with *module set; -ENOENT when no file
// of the module exists, -EINVAL when its file has no valid record for id. A
// module stays loaded for the life of the process, and a second lookup of the
// same id gives the same record.
extern "C" int hw_get_module(const char* id, const hw_module_t** module);
