/*
 * Reads the address to serve on and drives the browser view through two functions looked up by
 * name in a shared library. start() loads the library, resolves both and keeps the opaque pointer
 * it gets back as the mark of a running view. stop() hands that pointer to the library's own stop
 * function.
 */
#include "sim/serve_module.h"

#include <dlfcn.h>

#include "sim/script.h"

namespace sim {

bool parse_serve_address(const std::string& text, std::string* host, int* port) {
  std::string h = "127.0.0.1", p = text;
  // The last colon splits, so "[::1]:8080" gives host "::1" and port 8080, while a bare "8080"
  // keeps the default host.
  size_t colon = text.rfind(':');
  if (colon != std::string::npos) {
    h = text.substr(0, colon);
    p = text.substr(colon + 1);
    if (h.size() >= 2 && h.front() == '[' && h.back() == ']') h = h.substr(1, h.size() - 2);
    if (h.empty()) return false;
  }
  long v;
  // The digit test comes first to refuse signs. *host and *port stay untouched on failure.
  if (p.empty() || p.find_first_not_of("0123456789") != std::string::npos || !Script::parse_int(p, &v) ||
      v < 0 || v > 65535)
    return false;
  *host = h;
  *port = static_cast<int>(v);
  return true;
}

bool ServeModule::start(const std::string& folder, Script& script, const std::string& host, int port,
                        std::string* error) {
  std::string path = folder + "/factorytest-sim-serve.so";
  void* lib = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!lib) {
    const char* why = dlerror();
    *error = why ? why : "cannot load " + path;
    return false;
  }
  using StartFn = void* (*)(Script*, const char*, int, std::string*, std::string*);
  auto start_fn = reinterpret_cast<StartFn>(dlsym(lib, "ft_serve_start"));
  stop_ = reinterpret_cast<void (*)(void*)>(dlsym(lib, "ft_serve_stop"));
  if (!start_fn || !stop_) {
    *error = path + " lacks ft_serve_start or ft_serve_stop";
    stop_ = nullptr;
    return false;
  }
  view_ = start_fn(&script, host.c_str(), port, &url_, error);
  return view_ != nullptr;
}

void ServeModule::stop() {
  // Clearing view_ makes a second call do nothing, which the destructor relies on after an
  // explicit stop().
  if (view_) stop_(view_);
  view_ = nullptr;
}

}  // namespace sim
