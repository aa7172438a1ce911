// The device backend's wake locks, Wi-Fi driver and supplicant.
//
// Wake locks are the kernel's: the lock's name written to /sys/power/wake_lock
// takes it, to /sys/power/wake_unlock releases it.
//
// The Wi-Fi driver is a kernel module file, loaded with init_module and
// removed with delete_module; a board with the driver built into its kernel
// sets the path property empty. The supplicant is an init service started
// through the property service ("ctl.start") and awaited through its
// "init.svc.<name>" property. The board's values are properties:
//
//   wifi.driver.path     module file    (default "/system/lib/modules/wlan.ko")
//   wifi.driver.arg      its parameters (default "")
//   wifi.driver.name     its name in /proc/modules (default "wlan")
//   wifi.supplicant.service  the init service (default "supplicant")
//
// docs/porting.md says how a board without these overrides them.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/files.h"
#include "platform/paths.h"
#include "platform/platform.h"
#include "platform/properties.h"

namespace ft {
namespace {

constexpr const char* kWakeLockFile = "/sys/power/wake_lock";
constexpr const char* kWakeUnlockFile = "/sys/power/wake_unlock";
constexpr const char* kWifiInterfaceDir = "/sys/class/net/wlan0";
constexpr const char* kDriverStatusProperty = "wlan.driver.status";
constexpr int kDriverWaitMs = 5000;
constexpr int kSupplicantWaitMs = 5000;
constexpr int kPollMs = 100;

std::string property(const char* key, const char* def) {
  char value[PROPERTY_VALUE_MAX];
  platform().property_get(key, value, def);
  return value;
}

int write_name(const char* file, const char* name) {
  if (name == nullptr) {
    errno = EINVAL;
    return -1;
  }
  size_t n = strlen(name);
  return platform().write_attr(file, name, n) == static_cast<ssize_t>(n) ? 0 : -1;
}

// The driver module's line in /proc/modules ("name size ...").
bool module_listed(const std::string& name) {
  FILE* f = fopen_path("/proc/modules", "re");
  if (f == nullptr) return false;
  char line[256];
  bool found = false;
  while (!found && fgets(line, sizeof line, f) != nullptr) {
    size_t n = name.size();
    found = strncmp(line, name.c_str(), n) == 0 && line[n] == ' ';
  }
  fclose(f);
  return found;
}

template <class Ready>
bool wait_for(int timeout_ms, Ready ready) {
  for (int waited = 0; waited <= timeout_ms; waited += kPollMs) {
    if (ready()) return true;
    usleep(kPollMs * 1000);
  }
  return false;
}

bool interface_present() { return access_path(kWifiInterfaceDir, F_OK) == 0; }

}  // namespace

int Platform::acquire_wake_lock(int /*level*/, const char* name) { return write_name(kWakeLockFile, name); }
int Platform::release_wake_lock(const char* name) { return write_name(kWakeUnlockFile, name); }

int Platform::wifi_driver_loaded() {
  if (property(kDriverStatusProperty, "") != "ok") return 0;
  std::string path = property("wifi.driver.path", "/system/lib/modules/wlan.ko");
  if (path.empty()) return 1;  // built in
  return module_listed(property("wifi.driver.name", "wlan")) ? 1 : 0;
}

int Platform::wifi_driver_load() {
  std::string path = property("wifi.driver.path", "/system/lib/modules/wlan.ko");
  if (!path.empty() && !module_listed(property("wifi.driver.name", "wlan"))) {
    UniqueFd fd(open_path(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.valid()) return -1;
    std::string args = property("wifi.driver.arg", "");
    if (syscall(SYS_finit_module, fd.get(), args.c_str(), 0) != 0) return -1;
  }
  // The module is in; the interface appears once its firmware is up.
  if (!wait_for(kDriverWaitMs, interface_present)) {
    errno = ETIMEDOUT;
    return -1;
  }
  property_set(kDriverStatusProperty, "ok");
  return 0;
}

int Platform::wifi_driver_unload() {
  std::string path = property("wifi.driver.path", "/system/lib/modules/wlan.ko");
  if (!path.empty()) {
    std::string name = property("wifi.driver.name", "wlan");
    if (module_listed(name) && syscall(SYS_delete_module, name.c_str(), O_NONBLOCK) != 0) return -1;
  }
  property_set(kDriverStatusProperty, "unloaded");
  return 0;
}

namespace {
bool service_running(const std::string& service) {
  return property(("init.svc." + service).c_str(), "") == "running";
}
}  // namespace

int Platform::wifi_supplicant_start(int /*p2p*/) {
  std::string service = property("wifi.supplicant.service", "supplicant");
  if (service_running(service)) return 0;
  if (property_set("ctl.start", service.c_str()) != 0) return -1;
  if (!wait_for(kSupplicantWaitMs, [&] { return service_running(service); })) {
    errno = ETIMEDOUT;
    return -1;
  }
  return 0;
}

int Platform::wifi_supplicant_stop() {
  std::string service = property("wifi.supplicant.service", "supplicant");
  if (!service_running(service)) return 0;
  if (property_set("ctl.stop", service.c_str()) != 0) return -1;
  if (!wait_for(kSupplicantWaitMs, [&] { return !service_running(service); })) {
    errno = ETIMEDOUT;
    return -1;
  }
  return 0;
}

}  // namespace ft
