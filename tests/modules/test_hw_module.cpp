// A hardware module for the loader's tests: id "testhw", one device "dev".
#include <cerrno>
#include <cstring>

#include "platform/hw_module.h"

namespace {

int close_device(hw_device_t*) { return 0; }

int open_device(const hw_module_t* module, const char* id, hw_device_t** device) {
  // Static so the pointer handed out outlives the call; repeated opens share this one object,
  // which leaves close_device nothing to free.
  static hw_device_t dev;
  if (strcmp(id, "dev") != 0) return -EINVAL;
  dev.tag = kHwDeviceTag;
  dev.version = 1;
  dev.module = const_cast<hw_module_t*>(module);
  dev.close = close_device;
  *device = &dev;
  return 0;
}

hw_module_methods_t methods = {open_device};

}  // namespace

extern "C" {
// extern "C" and default visibility keep the plain name HMI findable by dlsym, even in a build
// that hides symbols.
__attribute__((visibility("default"))) hw_module_t HMI = {
    kHwModuleTag, 1, 0, "testhw", "loader test module", "factorytest", &methods, nullptr, {},
};
}
