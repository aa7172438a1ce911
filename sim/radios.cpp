// Script commands that set what the Bluetooth and GPS modules (sim/hw/) see:
// they write the modules' setting files in the tree.
#include <cctype>
#include <cstdlib>
#include <string>
#include <vector>

#include "sim/hw/sim_hw.h"
#include "sim/module.h"
#include "sim/phone.h"
#include "sim/script.h"
#include "sim/state_controls.h"

namespace sim {
namespace {

// With *replaced false the old file is not read, so the new line becomes the whole content; later
// calls add to it. From a fresh start, lines A and B give "A\n" and then "A\nB\n". The caller
// keeps the flag, one for each setting file.
bool append_line(Script& s, const char* id, const char* name, const std::string& line, bool* replaced) {
  std::string path = simhw::state_path(id, name), text;
  // The first line a script adds replaces the default.
  if (*replaced) s.phone().read_file(path, &text);
  *replaced = true;
  return s.phone().write_file(path, text + line + "\n");
}

// Six pairs of hex digits in either case. Every third character, at 2, 5, 8, 11 and 14, must be a
// colon and all others hex digits, as in "00:1A:7D:DA:71:01".
bool is_address(const std::string& a) {
  if (a.size() != 17) return false;
  for (size_t i = 0; i < a.size(); i++) {
    bool hex = isxdigit(static_cast<unsigned char>(a[i])) != 0;
    if (i % 3 == 2 ? a[i] != ':' : !hex) return false;
  }
  return true;
}

// The whole text must be used up: "38.5" passes, "38dB" stops at the d and fails. The empty string
// needs its own test, as strtod stops at its end too. There is no range check, so "-3" and "1e2"
// pass.
bool is_number(const std::string& t) {
  char* end = nullptr;
  strtod(t.c_str(), &end);
  return !t.empty() && end != nullptr && *end == '\0';
}

// The commands share no state with the modules they set up except the files in the tree; the two
// flags only tell whether a script has begun its own list.
class Radios : public Module {
 public:
  // No Bluetooth or GPS setting file is made here: the list controls below take a missing file as
  // the defaults, and an empty one as an empty list.
  void create_tree(Phone& phone) override {
    // The kernel's wake-lock files, the Bluetooth stack's and the GPS
    // engine's folders.
    phone.write_file("/sys/power/wake_lock", "");
    phone.write_file("/sys/power/wake_unlock", "");
    phone.make_dir("/data/misc/bluedroid");
    phone.make_dir("/data/gps/log");
  }

  void add_commands(std::vector<Command>& c) override {
    c.push_back({"bt-device", "bt-device ADDRESS [NAME]", [this](Script& s, const auto& a, std::string* e) {
                   if ((a.size() != 2 && a.size() != 3) || !is_address(a[1])) {
                     *e = "usage: bt-device AA:BB:CC:DD:EE:FF [NAME]";
                     return false;
                   }
                   // A tab parts address and name, so a name may contain spaces; the reader in
                   // bt_lists splits at the first tab. Without a name the line is the address
                   // alone.
                   std::string line = a[1] + (a.size() == 3 ? "\t" + a[2] : "");
                   if (!append_line(s, "bluetooth", "devices", line, &bt_devices_set_)) {
                     *e = "cannot write the device list";
                     return false;
                   }
                   return true;
                 }});
    c.push_back({"bt-no-devices", "bt-no-devices", [this](Script& s, const auto& /*a*/, std::string* /*e*/) {
                   // Marks the default list as replaced, so that the next bt-device adds to the
                   // empty list.
                   bt_devices_set_ = true;
                   // The file is emptied, not removed, because a missing file would bring the
                   // defaults back.
                   return s.phone().write_file(simhw::state_path("bluetooth", "devices"), "");
                 }});
    c.push_back({"bt-discovery-time", "bt-discovery-time MS", [](Script& s, const auto& a, std::string* e) {
                   long ms;
                   // Zero is allowed here, unlike in gps-report-time.
                   if (a.size() != 2 || !Script::parse_int(a[1], &ms) || ms < 0) {
                     *e = "usage: bt-discovery-time MS";
                     return false;
                   }
                   return s.phone().write_file(simhw::state_path("bluetooth", "discovery_ms"),
                                               std::to_string(ms) + "\n");
                 }});
    // Modes can be combined and are written one to a line: "bt-module burst enable-status 3 late"
    // gives "burst\nenable-status 3\nlate\n". Nothing is written unless all the words are valid,
    // and each call replaces the modes of the one before.
    c.push_back({"bt-module", "bt-module MODE...|normal", [](Script& s, const auto& a, std::string* e) {
                   static const char* const kModes[] = {"null-entries", "adapter-off", "caller-thread",
                                                        "burst",        "flood",       "late"};
                   std::string text;
                   // "normal" counts only as the sole word; next to others it is refused as an
                   // unknown mode. It writes an empty file.
                   bool normal = a.size() == 2 && a[1] == "normal";
                   for (size_t i = 1; i < a.size() && !normal; i++) {
                     long status;
                     // Takes the number after it as well, hence the extra step of i. Without a
                     // valid number the word falls through to the list of modes, which does not
                     // hold it, and is refused.
                     if (a[i] == "enable-status" && i + 1 < a.size() &&
                         Script::parse_int(a[i + 1], &status)) {
                       text += "enable-status " + std::to_string(status) + "\n";
                       i++;
                       continue;
                     }
                     bool known = false;
                     for (const char* m : kModes) known = known || a[i] == m;
                     if (!known) {
                       *e = "unknown Bluetooth module mode: " + a[i];
                       return false;
                     }
                     text += a[i] + "\n";
                   }
                   if (a.size() < 2 || (!normal && text.empty())) {
                     *e = "usage: bt-module MODE...|normal";
                     return false;
                   }
                   return s.phone().write_file(simhw::state_path("bluetooth", "mode"), text);
                 }});
    // Each call adds one line, one report: "gps-report 40 38.5" adds "40 38.5". With no values the
    // line is blank, which is a report without satellites, not a missing one.
    c.push_back({"gps-report", "gps-report [SNR...]", [this](Script& s, const auto& a, std::string* e) {
                   std::string line;
                   for (size_t i = 1; i < a.size(); i++) {
                     if (!is_number(a[i])) {
                       *e = "not an SNR: " + a[i];
                       return false;
                     }
                     line += (i > 1 ? " " : "") + a[i];
                   }
                   // Reached only when all values are numbers, so a bad one leaves both the file
                   // and the flag as they were.
                   if (!append_line(s, "gps", "satellites", line, &gps_reports_set_)) {
                     *e = "cannot write the satellite reports";
                     return false;
                   }
                   return true;
                 }});
    c.push_back({"gps-report-time", "gps-report-time MS", [](Script& s, const auto& a, std::string* e) {
                   long ms;
                   // Zero is refused: the time between reports must be at least 1 ms.
                   if (a.size() != 2 || !Script::parse_int(a[1], &ms) || ms <= 0) {
                     *e = "usage: gps-report-time MS";
                     return false;
                   }
                   return s.phone().write_file(simhw::state_path("gps", "report_ms"),
                                               std::to_string(ms) + "\n");
                 }});
  }

 private:
  // Set by bt-device and bt-no-devices and not cleared again by this class. The flag lives in the
  // module object, not in the tree, so with a kept tree the first bt-device of a new process still
  // starts a fresh list.
  bool bt_devices_set_ = false;
  bool gps_reports_set_ = false;
};

const bool registered = register_module(std::make_unique<Radios>());

// Declared ahead because the rows below use it in a function that stands before the definition.
bool setting_lines(Phone& p, const char* id, const char* name, std::vector<std::string>* lines);

// A gps-sky choice adds a report to those already set instead of replacing them, so that row has
// no function that tells the current choice. The gps-fix row has one.
std::vector<StateControl> gps_state_rows() {
  return {
      {"gps-sky",
       "GPS",
       "Satellites in view (SNR, dB)",
       {{"none", "gps-report"},
        {"4 strong (40 40 40 40)", "gps-report 40 40 40 40"},
        {"8 mixed (45 42 38 35 30 25 20 15)", "gps-report 45 42 38 35 30 25 20 15"},
        {"3 weak (18 16 12)", "gps-report 18 16 12"}},
       nullptr},
      {"gps-fix",
       "GPS",
       "Position fix (from the GPS's next start)",
       {{"none", "gps-fix off"}, {"a fix with every report", "gps-fix on"}},
       [](Phone& p) {
         std::vector<std::string> lines;
         // The index of the choice: 1 only when the first line is exactly "1"; a missing or empty
         // file, or other text, counts as no fix.
         return setting_lines(p, "gps", "fix", &lines) && !lines.empty() && lines[0] == "1" ? 1 : 0;
       }},
  };
}
const bool gps_rows = add_state_controls(50, gps_state_rows());

// The lines of a module's setting file in the tree; false when it is absent.
bool setting_lines(Phone& p, const char* id, const char* name, std::vector<std::string>* lines) {
  // On false *lines is left untouched; on success its old content is dropped.
  std::string text;
  if (!p.read_file(simhw::state_path(id, name), &text)) return false;
  lines->clear();
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    // A last line without a newline still counts, and a final newline adds no empty line:
    // "a\n\nb\n" gives "a", "" and "b". An empty file gives no lines but returns true, which is
    // how callers tell it from a missing one.
    if (end == std::string::npos) end = text.size();
    lines->push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return true;
}

std::vector<std::vector<std::string>> words_of(const std::string& line) {
  std::vector<std::vector<std::string>> out;
  size_t at = 0;
  while ((at = line.find_first_not_of(" \t", at)) != std::string::npos) {
    size_t end = line.find_first_of(" \t", at);
    if (end == std::string::npos) end = line.size();
    out.push_back({line.substr(at, end - at)});
    at = end;
  }
  return out;
}

// Serves as the list's default items and as what it shows while no setting file exists, so the two
// cannot differ.
constexpr const char* kDefaultSky = "38.5 41.2 36.0 30.1 25.4 44.0 33.3 28.7";

// The satellites one at a time: the list is the report that repeats (the
// last line of the module's setting), set as the only report.
const bool gps_lists = add_list_controls(
    50, {{"gps-satellites",
          "GPS",
          "Satellites in view, one by one (SNR, dB; from the GPS's next start)",
          "write /.sim/gps/satellites \"{*}\\n\"",
          "",
          {{"SNR", true, 0, 99, false, "40"}},
          words_of(kDefaultSky),
          [](Phone& p, std::vector<std::vector<std::string>>* items) {
            std::vector<std::string> lines;
            // With several reports in the file only the last is shown. An empty file or a blank
            // last line gives an empty list, while a missing file gives the default sky.
            if (!setting_lines(p, "gps", "satellites", &lines)) {
              *items = words_of(kDefaultSky);
              return true;
            }
            *items = lines.empty() ? std::vector<std::vector<std::string>>() : words_of(lines.back());
            return true;
          }}});

// bt-no-devices empties the file and sets the flag that makes bt-device append, so running it
// first and then one bt-device for each item builds exactly the wanted list.
const bool bt_lists = add_list_controls(
    61, {{"bt-device-list",
          "Wi-Fi and Bluetooth",
          "Bluetooth devices in range, one by one",
          "bt-no-devices",
          "bt-device {0} {1}",
          {{"address", false, 0, 0, false, "02:00:00:00:02:09"}, {"name", false, 0, 0, true, "Bench-Device"}},
          {{"00:1A:7D:DA:71:01", "Line-Headset"},
           {"00:1A:7D:DA:71:02", "Line-Keyboard"},
           {"00:1A:7D:DA:71:03", "Line-Speaker"}},
          [](Phone& p, std::vector<std::vector<std::string>>* items) {
            std::vector<std::string> lines;
            // False tells the caller that no list has been set, unlike the satellites' reader,
            // which fills in its defaults itself and returns true.
            if (!setting_lines(p, "bluetooth", "devices", &lines)) return false;  // the defaults
            items->clear();
            for (const std::string& l : lines) {
              if (l.empty()) continue;
              size_t tab = l.find('\t');
              // Without a tab, substr takes the whole line as the address and the name is empty.
              // "02:00:00:00:02:01\tBench-Headset" gives the address and "Bench-Headset".
              items->push_back({l.substr(0, tab), tab == std::string::npos ? "" : l.substr(tab + 1)});
            }
            return true;
          }}});

// Two of the choices add a device to whatever is there, and choosing one twice lists the device
// twice, so the row tells no current choice.
std::vector<StateControl> bt_state_rows() {
  return {
      {"bt-devices",
       "Wi-Fi and Bluetooth",
       "Bluetooth devices",
       {{"none", "bt-no-devices"},
        {"add Bench-Headset", "bt-device 02:00:00:00:02:01 Bench-Headset"},
        {"add one without a name", "bt-device 02:00:00:00:02:02"}},
       nullptr},
  };
}
const bool bt_rows = add_state_controls(61, bt_state_rows());

}  // namespace
}  // namespace sim
