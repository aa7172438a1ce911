// Script commands that put the GPS module (sim/hw/gps_module.cpp) in trouble:
// calls it refuses and reports that claim more satellites than they carry;
// and a position fix beside the satellites.
#include <climits>
#include <string>
#include <vector>

#include "sim/hw/sim_hw.h"
#include "sim/module.h"
#include "sim/script.h"

namespace sim {
namespace {

// Holds no state of its own: each command checks its arguments first and only then writes one file
// under the phone's "gps" state, so a usage error leaves that file untouched.
class GpsFaults : public Module {
 public:
  void add_commands(std::vector<Command>& c) override {
    c.push_back({"gps-fail", "gps-fail init|start...|none", [](Script& s, const auto& a, std::string* e) {
                   std::string text;
                   bool ok = a.size() >= 2;
                   for (size_t i = 1; ok && i < a.size(); i++) {
                     // "none" counts only as the sole argument and leaves text empty; beside other
                     // words it fails the next check. So "gps-fail init start" writes
                     // "init\nstart\n", and "gps-fail none" writes an empty text.
                     if (a[i] == "none" && a.size() == 2) continue;
                     ok = a[i] == "init" || a[i] == "start";
                     text += a[i] + "\n";
                   }
                   if (!ok) {
                     *e = "usage: gps-fail init|start...|none";
                     return false;
                   }
                   return s.phone().write_file(simhw::state_path("gps", "faults"), text);
                 }});
    c.push_back({"gps-fix", "gps-fix on|off", [](Script& s, const auto& a, std::string* e) {
                   if (a.size() != 2 || (a[1] != "on" && a[1] != "off")) {
                     *e = "usage: gps-fix on|off";
                     return false;
                   }
                   return s.phone().write_file(simhw::state_path("gps", "fix"), a[1] == "on" ? "1\n" : "0\n");
                 }});
    c.push_back({"gps-report-count", "gps-report-count N|off", [](Script& s, const auto& a, std::string* e) {
                   long n = 0;
                   // Off writes an empty text, which stays distinct from a count of 0, written as
                   // "0\n".
                   if (a.size() == 2 && a[1] == "off")
                     return s.phone().write_file(simhw::state_path("gps", "count"), "");
                   // The size test must come before a[1] is read. Negative counts pass; the bounds
                   // keep the number within an int where long is wider.
                   if (a.size() != 2 || !Script::parse_int(a[1], &n) || n < INT_MIN || n > INT_MAX) {
                     *e = "usage: gps-report-count N|off";
                     return false;
                   }
                   return s.phone().write_file(simhw::state_path("gps", "count"), std::to_string(n) + "\n");
                 }});
  }
};

// The initialiser is run for its effect: it hands the module over during static initialisation.
const bool registered = register_module(std::make_unique<GpsFaults>());

}  // namespace
}  // namespace sim
