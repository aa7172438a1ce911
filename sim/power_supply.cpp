// The power supply: battery, chargers and fuel gauge as their sysfs files,
// with the values of a healthy phone on a USB charger.
#include <string>
#include <vector>

#include "sim/app_platform.h"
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

// Readings of the charging current that change from one read to the next,
// as a charger test samples them (attr-series). The phone is in a choice
// while the readings it has yet to give are that choice's whole series, or,
// for the steady one, when none are left and the file holds its value.
StateControl current_series() {
  struct Series {
    const char* label;
    std::vector<std::pair<const char*, int>> runs;  // a value and how many readings of it
  };
  const Series series[] = {
      {"steady 450", {{"450", 1}}},
      {"the charger test's 50 samples with outliers", {{"200", 1}, {"0", 10}, {"200", 30}, {"5000", 10}}},
      {"falling 450 300 150 0", {{"450", 1}, {"300", 1}, {"150", 1}, {"0", 1}}},
      {"rising 0 150 300 450", {{"0", 1}, {"150", 1}, {"300", 1}, {"450", 1}}},
  };
  const std::string attr = std::string(kBattery) + "real_time_current";
  StateControl c{"battery-current-series", "Power", "Charging current sequence (mA, one a read)", {}, nullptr};
  std::vector<std::string> pending;  // the series file each choice writes
  for (const Series& s : series) {
    std::string line = "attr-series " + attr, file;
    for (const auto& [value, n] : s.runs) {
      line += std::string(" ") + value + (n > 1 ? "*" + std::to_string(n) : "");
      for (int i = 0; i < n; i++) file += std::string(value) + "\n";
    }
    c.choices.push_back({s.label, line});
    pending.push_back(file);
  }
  c.current = [attr, pending](Phone& p) {
    std::string left;
    if (!p.read_file(kAttrSeriesDir + attr, &left)) {
      std::string now;
      return p.read_file(attr, &now) && (now == "450" || now == "450\n") ? 0 : -1;
    }
    for (size_t i = 0; i < pending.size(); i++) {
      if (left == pending[i]) return static_cast<int>(i);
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
      current_series(),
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
