/*
 * Finds a hardware module by id, loads its shared object and remembers its record. hw_get_module
 * picks one file by readability, load checks the exported record, and only success enters
 * g_modules, so a failed lookup is tried afresh next time.
 */
#include "platform/hw_module.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <string>

#include "platform/log.h"
#include "platform/paths.h"
#include "platform/properties.h"

namespace {

// Order matters: the first property naming a readable file wins.
constexpr const char* kVariantKeys[] = {"ro.hardware", "ro.product.board", "ro.board.platform", "ro.arch"};

std::mutex g_modules_lock;
std::map<std::string, const hw_module_t*> g_modules;  // by id

std::string module_path(const char* id, const char* variant) {
  return std::string(kHwModuleDir) + id + "." + variant + ".so";
}

// Loads the file and checks its record; 0, or -EINVAL (logged).
int load(const char* id, const std::string& path, const hw_module_t** module) {
  std::string real = ft::map_path(path);
  void* dso = dlopen(real.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (dso == nullptr) {
    LOGE("load: module=%s %s\n", path.c_str(), dlerror());
    return -EINVAL;
  }
  auto* hmi = static_cast<hw_module_t*>(dlsym(dso, kHwModuleInfoSymbol));
  // The tag is checked before id is read, so an object without a proper record is turned away
  // early.
  if (hmi == nullptr || hmi->tag != kHwModuleTag || hmi->id == nullptr || strcmp(hmi->id, id) != 0) {
    LOGE("load: module=%s has no record for id %s\n", path.c_str(), id);
    dlclose(dso);
    return -EINVAL;
  }
  hmi->dso = dso;
  *module = hmi;
  return 0;
}

}  // namespace

extern "C" int hw_get_module(const char* id, const hw_module_t** module) {
  if (id == nullptr || module == nullptr) return -EINVAL;
  // Held through the load, so two threads asking for one id cannot both load it.
  std::lock_guard<std::mutex> lock(g_modules_lock);
  if (auto it = g_modules.find(id); it != g_modules.end()) {
    *module = it->second;
    return 0;
  }
  std::string path;
  for (const char* key : kVariantKeys) {
    char variant[PROPERTY_VALUE_MAX];
    if (property_get(key, variant, "") <= 0) continue;
    std::string candidate = module_path(id, variant);
    if (ft::access_path(candidate.c_str(), R_OK) == 0) {
      path = candidate;
      break;
    }
  }
  if (path.empty()) {
    path = module_path(id, "default");
    if (ft::access_path(path.c_str(), R_OK) != 0) return -ENOENT;
  }
  // The choice is final: if this file fails to load, no other variant is tried.
  int rc = load(id, path, module);
  if (rc == 0) g_modules[id] = *module;
  return rc;
}
