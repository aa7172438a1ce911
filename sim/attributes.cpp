// Script commands on the program's attribute files (sysfs, /proc): a series of
// readings served one per read, and waits on what the program wrote.
#include <chrono>
#include <string>
#include <vector>

#include "sim/app_platform.h"
#include "sim/module.h"
#include "sim/phone.h"
#include "sim/script.h"

namespace sim {
namespace {

// The index of the first "attr-write PATH TEXT" notice at or after from, or -1
// after timeout_ms.
int wait_write(Phone& phone, const std::string& path, const std::string& text, size_t from, int timeout_ms) {
  const std::string prefix = "attr-write " + path + " ";
  const std::string whole = prefix + attr_escape(text);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    int i = phone.wait_notice(prefix, from, left.count() > 0 ? static_cast<int>(left.count()) : 0);
    if (i < 0) return -1;
    if (phone.notices()[static_cast<size_t>(i)] == whole) return i;
    from = static_cast<size_t>(i) + 1;
  }
}

class AttributesModule : public Module {
 public:
  void add_commands(std::vector<Command>& c) override {
    c.push_back({"attr-series", "attr-series PATH VALUE...", [](Script& s, const auto& a, std::string* e) {
                   if (a.size() < 3) {
                     *e = "usage: attr-series PATH VALUE...";
                     return false;
                   }
                   if (!Script::phone_path_ok(a[1], e)) return false;
                   std::string series;
                   for (size_t i = 2; i < a.size(); i++) series += attr_escape(Script::unescape(a[i])) + "\n";
                   if (!s.phone().write_file(std::string(kAttrSeriesDir) + a[1], series)) {
                     *e = "cannot write the series of " + a[1];
                     return false;
                   }
                   return true;
                 }});
    c.push_back({"wait-attr-write", "wait-attr-write PATH TEXT [TIMEOUT_MS]",
                 [](Script& s, const auto& a, std::string* e) {
                   if (a.size() < 3 || a.size() > 4) {
                     *e = "usage: wait-attr-write PATH TEXT [TIMEOUT_MS]";
                     return false;
                   }
                   if (!Script::phone_path_ok(a[1], e)) return false;
                   long ms = 5000;
                   if (a.size() > 3 && (!Script::parse_int(a[3], &ms) || ms < 0)) {
                     *e = "bad time-out: " + a[3];
                     return false;
                   }
                   int i = wait_write(s.phone(), a[1], Script::unescape(a[2]), s.attr_write_cursor,
                                      static_cast<int>(ms));
                   if (i < 0) {
                     *e = "the program wrote no \"" + a[2] + "\" to " + a[1] + " within " + std::to_string(ms) +
                          " ms";
                     return false;
                   }
                   s.attr_write_cursor = static_cast<size_t>(i) + 1;
                   return true;
                 }});
  }
};

const bool registered = register_module(std::make_unique<AttributesModule>());

}  // namespace
}  // namespace sim
