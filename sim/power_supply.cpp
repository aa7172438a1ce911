// The power supply: battery, chargers and fuel gauge as their sysfs files,
// with the values of a healthy phone on a USB charger.
#include <string>
#include <vector>

#include "sim/module.h"
#include "sim/phone.h"
#include "sim/script.h"

namespace sim {
namespace {

constexpr const char* kUsbOnline = "/sys/class/power_supply/usb/online";
constexpr const char* kAcOnline = "/sys/class/power_supply/ac/online";

class PowerSupplyModule : public Module {
 public:
  void create_tree(Phone& p) override {
    const char* const files[][2] = {
        {"/sys/class/power_supply/battery/health", "Good\n"},
        {"/sys/class/power_supply/battery/real_time_voltage", "3950\n"},  // mV
        {"/sys/class/power_supply/battery/charger_voltage", "5020\n"},    // mV
        {"/sys/class/power_supply/battery/real_time_current", "450\n"},   // mA
        {"/sys/class/power_supply/battery/stop_charge", "0\n"},
        {"/sys/class/power_supply/zelvfgu/fgu_current", "420\n"},  // mA into the battery
        {kUsbOnline, "1\n"},
        {kAcOnline, "0\n"},
    };
    for (const auto& f : files) p.write_file(f[0], f[1]);
  }

  void add_commands(std::vector<Command>& c) override {
    c.push_back({"charger", "charger usb|ac|none", [](Script& s, const auto& a, std::string* e) {
                   if (a.size() != 2 || (a[1] != "usb" && a[1] != "ac" && a[1] != "none")) {
                     *e = "usage: charger usb|ac|none";
                     return false;
                   }
                   Phone& p = s.phone();
                   bool ok = p.write_file(kUsbOnline, a[1] == "usb" ? "1\n" : "0\n") &&
                             p.write_file(kAcOnline, a[1] == "ac" ? "1\n" : "0\n");
                   if (!ok) *e = "cannot write the chargers' online files";
                   return ok;
                 }});
  }
};

const bool registered = register_module(std::make_unique<PowerSupplyModule>());

}  // namespace
}  // namespace sim
