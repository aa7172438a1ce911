// The sensors hardware module in the device tree, and the check of the calls
// the program made to it (the module records them in the tree, see
// sim/hw/sensors_module.cpp).
#include <algorithm>
#include <cstdio>
#include <iterator>
#include <string>
#include <vector>

#include "sim/call_record.h"
#include "sim/hw/sensors_record.h"
#include "sim/hw_modules.h"
#include "sim/module.h"
#include "sim/phone.h"
#include "sim/script.h"

namespace sim {
namespace {

constexpr const char* kSensorsModuleFile = "sensors.default.so";

class SensorsHal : public Module {
 public:
  void create_tree(Phone& phone) override {
    if (!install_hw_module(phone, kSensorsModuleFile))
      fprintf(stderr, "virtual phone: %s is not built; the tree has no sensors module\n", kSensorsModuleFile);
  }

  void add_commands(std::vector<Command>& c) override {
    c.push_back(record_.expect_command("expect-sensor-call"));
    // The calls the module refuses from now on (the module reads the list at
    // each call, so it holds for a program already running).
    c.push_back({"sensors-fail", "sensors-fail CALL...|none", [](Script& s, const auto& a, std::string* e) {
                   static const char* const kCalls[] = {"open", "activate", "deactivate", "set-delay", "close"};
                   if (a.size() < 2) {
                     *e = "usage: sensors-fail CALL...|none (CALL: open, activate, deactivate, set-delay, close)";
                     return false;
                   }
                   std::string list;
                   for (size_t i = 1; i < a.size(); i++) {
                     if (a[i] == "none") continue;
                     if (std::find(std::begin(kCalls), std::end(kCalls), a[i]) == std::end(kCalls)) {
                       *e = "unknown call \"" + a[i] + "\" (open, activate, deactivate, set-delay, close)";
                       return false;
                     }
                     list += a[i] + "\n";
                   }
                   if (!s.phone().write_file(kSensorsFaults, list)) {
                     *e = std::string("cannot write ") + kSensorsFaults;
                     return false;
                   }
                   return true;
                 }});
  }

 private:
  CallRecord record_{kCallRecord, "the sensors module"};
};

const bool registered = register_module(std::make_unique<SensorsHal>());

}  // namespace
}  // namespace sim
