// The power supply: battery, chargers and fuel gauge as their sysfs files,
// with the values of a healthy phone on a USB charger.
#include <string>
#include <vector>

#include "sim/module.h"
#include "sim/phone.h"
#include "sim/script.h"
#include "sim/state_controls.h"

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

constexpr const char* kBattery = "/sys/class/power_supply/battery/";

// A battery attribute as text ("Good\n"), chosen from the health values the
// kernel's power-supply class writes.
StateControl battery_health() {
  const char* values[] = {"Good", "Overheat", "Dead", "Over voltage", "Unspecified failure",
                          "Cold", "Unknown"};
  StateControl c{"battery-health", "Power", "Battery health", {}, nullptr};
  std::vector<std::string> texts;
  for (const char* v : values) {
    c.choices.push_back({v, std::string("write ") + kBattery + "health \"" + v + "\\n\""});
    texts.push_back(std::string(v) + "\n");
  }
  c.current = [texts](Phone& p) {
    std::string content;
    if (!p.read_file(std::string(kBattery) + "health", &content)) return -1;
    for (size_t i = 0; i < texts.size(); i++) {
      if (content == texts[i]) return static_cast<int>(i);
    }
    return -1;
  };
  return c;
}

std::vector<StateControl> state_rows() {
  return {
      {"charger",
       "Power",
       "Charger",
       {{"USB", "charger usb"}, {"AC", "charger ac"}, {"none", "charger none"}},
       [](Phone& p) {
         std::string usb, ac;
         p.read_file("/sys/class/power_supply/usb/online", &usb);
         p.read_file("/sys/class/power_supply/ac/online", &ac);
         return usb.rfind("1", 0) == 0 ? 0 : ac.rfind("1", 0) == 0 ? 1 : 2;
       }},
      // Readings that change from one read to the next, as a charger test
      // samples them.
      {"battery-current-series",
       "Power",
       "Charging current sequence (mA, one a read)",
       {{"steady 450", std::string("attr-series ") + kBattery + "real_time_current 450"},
        {"the charger test's 50 samples with outliers",
         std::string("attr-series ") + kBattery + "real_time_current 200 0*10 200*30 5000*10"},
        {"falling 450 300 150 0", std::string("attr-series ") + kBattery + "real_time_current 450 300 150 0"},
        {"rising 0 150 300 450", std::string("attr-series ") + kBattery + "real_time_current 0 150 300 450"}},
       nullptr},
      battery_health(),
  };
}
const bool rows = add_state_controls(40, state_rows());

std::vector<ValueControl> value_rows() {
  return {
      {"battery-voltage",
       "Power",
       "Battery voltage (mV)",
       std::string("write ") + kBattery + "real_time_voltage \"{0}\\n\"",
       {{"mV", 3000, 4400, 10, 3950}},
       numbers_of({std::string(kBattery) + "real_time_voltage"})},
      {"battery-current",
       "Power",
       "Charging current (mA)",
       std::string("write ") + kBattery + "real_time_current \"{0}\\n\"",
       {{"mA", -1000, 3000, 10, 450}},
       numbers_of({std::string(kBattery) + "real_time_current"})},
      {"charger-voltage",
       "Power",
       "Charger voltage (mV)",
       std::string("write ") + kBattery + "charger_voltage \"{0}\\n\"",
       {{"mV", 0, 7000, 10, 5020}},
       numbers_of({std::string(kBattery) + "charger_voltage"})},
  };
}
const bool values = add_value_controls(40, value_rows());

}  // namespace
}  // namespace sim
