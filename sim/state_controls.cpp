#include "sim/state_controls.h"

#include <sys/stat.h>

#include "sim/phone.h"

namespace sim {
namespace {

std::vector<StateControl>& table() {
  static std::vector<StateControl> rows;
  return rows;
}

// A property as the properties file ("key=value" lines) has it, read as a
// plain file (the reads run beside commands, see state_controls.h).
std::string property_value(Phone& p, const std::string& key) {
  std::string text;
  if (!p.read_file("/factorytest.prop", &text)) return "";
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    if (text.compare(at, key.size() + 1, key + "=") == 0)
      return text.substr(at + key.size() + 1, end - at - key.size() - 1);
    at = end + 1;
  }
  return "";
}

// Choice 1 when the property holds value, otherwise 0.
std::function<int(Phone&)> property_is(const char* key, const char* value) {
  return [key, value](Phone& p) { return property_value(p, key) == value ? 1 : 0; };
}

StateControl sim_card(const char* id, const char* label, const char* channel) {
  std::string at = std::string("at AT+EUICC? ");
  return {id,
          "Modem",
          label,
          {{"detected", at + "\"+EUICC: 0|OK\" " + channel},
           {"not detected", at + "\"+EUICC: 1|OK\" " + channel},
           {"no answer", std::string("at-silent AT+EUICC? ") + channel}},
          nullptr};
}

// Choice 0 when the tree has the file or folder, 1 when it has not.
std::function<int(Phone&)> exists(const char* phone_path) {
  return [phone_path](Phone& p) {
    struct stat st;
    return stat(p.tree_path(phone_path).c_str(), &st) == 0 ? 0 : 1;
  };
}

// The index of the first choice whose text the file starts with; -1 when none does.
std::function<int(Phone&)> file_starts(const char* phone_path, std::vector<std::string> texts) {
  return [phone_path, texts](Phone& p) {
    std::string content;
    if (!p.read_file(phone_path, &content)) return -1;
    for (size_t i = 0; i < texts.size(); i++) {
      if (content.rfind(texts[i], 0) == 0) return static_cast<int>(i);
    }
    return -1;
  };
}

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

// The whole number at the start of each of the files.
std::function<bool(Phone&, std::vector<long>*)> numbers_of(std::vector<std::string> paths) {
  return [paths](Phone& p, std::vector<long>* out) {
    out->clear();
    for (const std::string& path : paths) {
      std::string text;
      if (!p.read_file(path, &text)) return false;
      char* end = nullptr;
      long v = strtol(text.c_str(), &end, 10);
      if (end == text.c_str()) return false;
      out->push_back(v);
    }
    return true;
  };
}

constexpr const char* kMiscdata = "/dev/block/platform/sdio_emmc/by-name/miscdata";

// What the virtual phone models so far, in the order the page shows it.
const bool builtin_rows = add_state_controls({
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
    battery_health(),
    {"gps-sky",
     "GPS",
     "Satellites in view (SNR, dB)",
     {{"none", "gps-report"},
      {"4 strong (40 40 40 40)", "gps-report 40 40 40 40"},
      {"8 mixed (45 42 38 35 30 25 20 15)", "gps-report 45 42 38 35 30 25 20 15"},
      {"3 weak (18 16 12)", "gps-report 18 16 12"}},
     nullptr},
    {"wifi-aps",
     "Wi-Fi and Bluetooth",
     "Access points",
     {{"none", "wifi-no-aps"},
      {"add Factory-2G (-45 dBm)", "wifi-ap 02:00:00:00:01:01 2437 -45 [WPA2-PSK-CCMP][ESS] Factory-2G"},
      {"add Factory-5G (-62 dBm)", "wifi-ap 02:00:00:00:01:02 5180 -62 [ESS] Factory-5G"},
      {"add a weak one (-88 dBm)", "wifi-ap 02:00:00:00:01:03 2462 -88 [ESS] Far-Away"}},
     nullptr},
    {"bt-devices",
     "Wi-Fi and Bluetooth",
     "Bluetooth devices",
     {{"none", "bt-no-devices"},
      {"add Bench-Headset", "bt-device 02:00:00:00:02:01 Bench-Headset"},
      {"add one without a name", "bt-device 02:00:00:00:02:02"}},
     nullptr},
    {"clock-rate",
     "Clock",
     "Rate",
     {{"real time", "clock-rate 1"}, {"half speed", "clock-rate 0.5"}, {"10 times", "clock-rate 10"}},
     nullptr},
    {"clock-jump",
     "Clock",
     "Jump",
     {{"the host's time", "clock-host"},
      {"to 2030-01-01 00:00", "clock-set \"2030-01-01 00:00:00\""},
      {"to 2000-01-01 00:00", "clock-set \"2000-01-01 00:00:00\""}},
     nullptr},
    {"sdcard",
     "Storage",
     "SD card",
     {{"in", "sdcard insert"}, {"out", "sdcard remove"}},
     exists("/sys/block/mmcblk1")},
    {"sdcard-protect",
     "Storage",
     "SD card write protection",
     {{"off", "sdcard unprotect"}, {"on", "sdcard protect"}},
     nullptr},
    {"otg-cable",
     "USB port",
     "OTG cable",
     {{"pulled", "otg-cable pull"}, {"plugged", "otg-cable plug"}},
     file_starts("/sys/devices/20200000.usb/otg_status", {"hign", "low"})},
    {"usb-mode",
     "USB port",
     "Mode with the cable",
     {{"host", "usb-mode host"}, {"device", "usb-mode device"}},
     [](Phone& p) {
       std::string mode;
       return !p.read_file("/.sim/usb-port-mode", &mode) || mode.rfind("host", 0) == 0 ? 0 : 1;
     }},
    {"usb-disk",
     "USB port",
     "USB disk",
     {{"none", "usb-disk pull"}, {"plugged", "usb-disk plug"}},
     [](Phone& p) { return exists("/sys/block/sda")(p) == 0 ? 1 : 0; }},
    {"accel",
     "Sensors",
     "Accelerometer",
     {{"lying flat", "accel 0 0 1024"},
      {"upright", "accel 0 1024 0"},
      {"on its side", "accel 1024 0 0"},
      {"face down", "accel 0 0 -1024"}},
     nullptr},
    {"light",
     "Sensors",
     "Light",
     {{"room (120 lux)", "light 120"}, {"dark (0 lux)", "light 0"}, {"bright (1000 lux)", "light 1000"}},
     nullptr},
    {"proximity", "Sensors", "Proximity", {{"far", "proximity 1"}, {"near", "proximity 0"}}, nullptr},
    {"modem-mode",
     "Modem",
     "Channel names (read at start)",
     {{"W", "property persist.modem.l.enable 0"}, {"LTE", "property persist.modem.l.enable 1"}},
     property_is("persist.modem.l.enable", "1")},
    {"modem-count",
     "Modem",
     "SIM slots (read at start)",
     {{"2", "property ro.modem.w.count 2\nproperty ro.modem.l.count 2"},
      {"1", "property ro.modem.w.count 1\nproperty ro.modem.l.count 1"}},
     [](Phone& p) { return property_value(p, "ro.modem.w.count") == "1" ? 1 : 0; }},
    sim_card("sim1", "SIM 1", "at1"),
    sim_card("sim2", "SIM 2", "at2"),
    {"modem-alive", "Modem", "Control socket", {{"send Modem Alive", "modem-alive"}}, nullptr},
    {"phasecheck",
     "Phase check",
     "Record",
     {{"as made", std::string("phasecheck 90PS ZV2026A00012345 ZV2026B00067890 SMT=pass BBAT=pass FT=fail "
                              "ANTENNA=pass MMI=untested CFT=pass")},
      {"all passed",
       "phasecheck 90PS ZV2026A00012345 ZV2026B00067890 SMT=pass BBAT=pass FT=pass "
       "ANTENNA=pass MMI=pass CFT=pass"},
      {"missing", std::string("remove ") + kMiscdata}},
     nullptr},
});

}  // namespace

namespace {

std::vector<ValueControl>& value_table() {
  static std::vector<ValueControl> rows;
  return rows;
}

const bool builtin_values = add_value_controls({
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
    {"accel-xyz",
     "Sensors",
     "Accelerometer X, Y, Z",
     "accel {0} {1} {2}",
     {{"X", -2048, 2048, 16, 0}, {"Y", -2048, 2048, 16, 0}, {"Z", -2048, 2048, 16, 1024}},
     nullptr},
    {"light-lux", "Sensors", "Light (lux)", "light {0}", {{"lux", 0, 10000, 10, 120}}, nullptr},
});

}  // namespace

bool add_value_controls(std::vector<ValueControl> rows) {
  for (auto& r : rows) value_table().push_back(std::move(r));
  return true;
}

const std::vector<ValueControl>& value_controls() { return value_table(); }

bool value_command(const ValueControl& c, const std::vector<long>& values, std::string* line) {
  if (values.size() != c.fields.size()) return false;
  for (size_t i = 0; i < values.size(); i++) {
    if (values[i] < c.fields[i].min || values[i] > c.fields[i].max) return false;
  }
  std::string out;
  for (size_t i = 0; i < c.command.size(); i++) {
    if (c.command[i] == '{' && i + 2 < c.command.size() && c.command[i + 2] == '}' &&
        c.command[i + 1] >= '0' && c.command[i + 1] <= '9' &&
        size_t(c.command[i + 1] - '0') < values.size()) {
      out += std::to_string(values[size_t(c.command[i + 1] - '0')]);
      i += 2;
    } else {
      out += c.command[i];
    }
  }
  *line = out;
  return true;
}

bool add_state_controls(std::vector<StateControl> rows) {
  for (auto& r : rows) table().push_back(std::move(r));
  return true;
}

const std::vector<StateControl>& state_controls() { return table(); }

}  // namespace sim
