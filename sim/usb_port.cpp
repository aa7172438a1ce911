// The USB port: OTG support, the cable state, the port's mode and a USB disk
// that hangs on the OTG cable.
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "sim/module.h"
#include "sim/phone.h"
#include "sim/script.h"
#include "sim/state_controls.h"

namespace sim {
namespace {

// Emulates a USB port by writing the driver's status, mode and support files into the phone's
// tree. Script commands plug or pull the cable, choose the mode a plugged cable gives and add or
// remove a disk. The chosen mode lives in a settings file of its own, which the cable command
// copies into the driver's mode file on plugging and which the mode command copies there at once
// if a cable is in. Pulling the cable also takes the disk away, whereas the disk command leaves
// the cable as it is.
constexpr const char* kSupportFile = "/sys/bus/platform/drivers/dwc_otg/is_support_otg";
constexpr const char* kStatusFile = "/sys/devices/20200000.usb/otg_status";
constexpr const char* kModeFile = "/sys/devices/20200000.usb/mode";
constexpr const char* kPortModeSetting = "/.sim/usb-port-mode";  // the mode a plugged cable gives
constexpr const char* kDisk = "/sys/block/sda";
constexpr long kDiskSectors = 15523840;  // a disk of 7580 MB
constexpr int kDiskGoneMs = 200;         // from pulling the cable to the disk's removal

// The driver's own words: "low" with a cable (the ID pin pulled low), "hign"
// without one.
constexpr const char* kCablePlugged = "low";
// state_rows repeats this spelling, and both must stay the same for the row to recognise a pulled
// cable.
constexpr const char* kCablePulled = "hign";

const char* mode_text(bool host) { return host ? "Mode = 0x1\n" : "Mode = 0x0\n"; }

// Tests only the start of the text, so the line end after "low" does not matter. An unreadable
// status file counts as no cable.
bool cable_plugged(Phone& p) {
  std::string status;
  return p.read_file(kStatusFile, &status) && status.rfind(kCablePlugged, 0) == 0;
}

// Host is the default: create_tree writes no setting, so the first plug gives host mode unless
// "usb-mode device" came before.
bool port_host(Phone& p) {
  std::string mode;
  return !p.read_file(kPortModeSetting, &mode) || mode.rfind("host", 0) == 0;
}

class UsbPortModule : public Module {
 public:
  void create_tree(Phone& p) override {
    p.write_file(kSupportFile, "1\n");
    p.write_file(kStatusFile, std::string(kCablePulled) + "\n");
    // Without a cable the mode is 0x0 whatever the setting says; the setting counts only from
    // plugging on.
    p.write_file(kModeFile, mode_text(false));
  }

  void add_commands(std::vector<Command>& c) override {
    c.push_back({"otg-cable", "otg-cable plug|pull", [](Script& s, const auto& a, std::string* e) {
                   if (a.size() != 2 || (a[1] != "plug" && a[1] != "pull")) {
                     *e = "usage: otg-cable plug|pull";
                     return false;
                   }
                   Phone& p = s.phone();
                   bool ok;
                   if (a[1] == "plug") {
                     // The mode first: the program reads it after it has seen the cable.
                     ok = p.write_file(kModeFile, mode_text(port_host(p))) &&
                          p.write_file(kStatusFile, std::string(kCablePlugged) + "\n");
                   } else {
                     // The cable state changes at once; the disk that hangs on the
                     // cable goes when the USB stack has noticed, a moment later.
                     ok = p.write_file(kStatusFile, std::string(kCablePulled) + "\n");
                     // The wait runs inside the command, so "otg-cable pull" returns only after
                     // 200 ms. During that time the program can see a pulled cable with the disk
                     // still present.
                     std::this_thread::sleep_for(std::chrono::milliseconds(kDiskGoneMs));
                     // ok stands last so that a failed status write does not keep the disk and the
                     // mode from being reset; the failure is still reported.
                     ok = p.remove(kDisk) && p.write_file(kModeFile, mode_text(false)) && ok;
                   }
                   if (!ok) *e = "cannot write the port's files";
                   return ok;
                 }});
    c.push_back({"usb-mode", "usb-mode host|device", [](Script& s, const auto& a, std::string* e) {
                   if (a.size() != 2 || (a[1] != "host" && a[1] != "device")) {
                     *e = "usage: usb-mode host|device";
                     return false;
                   }
                   Phone& p = s.phone();
                   bool ok = p.write_file(kPortModeSetting, a[1] + "\n");
                   // With the cable out only the setting changes, and the next plug picks it up.
                   // ok again stands last, so the mode file is written even if the setting could
                   // not be.
                   if (cable_plugged(p)) ok = p.write_file(kModeFile, mode_text(a[1] == "host")) && ok;
                   if (!ok) *e = "cannot write the port's mode";
                   return ok;
                 }});
    c.push_back({"usb-disk", "usb-disk plug [SECTORS] | pull", [](Script& s, const auto& a, std::string* e) {
                   long sectors = kDiskSectors;
                   const bool plug = a.size() >= 2 && a[1] == "plug";
                   // The word count is checked before the number: "pull 5" has three words where
                   // two are allowed and is refused without parsing. Without SECTORS the default
                   // size stays in place, and zero is accepted.
                   if (a.size() < 2 || (!plug && a[1] != "pull") || a.size() > (plug ? 3u : 2u) ||
                       (a.size() == 3 && (!Script::parse_int(a[2], &sectors) || sectors < 0))) {
                     *e = "usage: usb-disk plug [SECTORS] | pull";
                     return false;
                   }
                   Phone& p = s.phone();
                   // The disk consists of its size file alone; its folder being there is what
                   // state_rows reads as "plugged".
                   bool ok = plug ? p.write_file(std::string(kDisk) + "/size", std::to_string(sectors) + "\n")
                                  : p.remove(kDisk);
                   if (!ok) *e = "cannot change the disk in the tree";
                   return ok;
                 }});
  }
};

const bool registered = register_module(std::make_unique<UsbPortModule>());

// Each reader returns the position of the current choice, so its order must follow the list beside
// it. The disk row lists "none" first and therefore turns round the result of exists_choice, which
// is 0 for an existing path.
std::vector<StateControl> state_rows() {
  return {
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
         // The same rule as port_host, a missing setting meaning host; the two have to change
         // together.
         return !p.read_file("/.sim/usb-port-mode", &mode) || mode.rfind("host", 0) == 0 ? 0 : 1;
       }},
      {"usb-disk",
       "USB port",
       "USB disk",
       {{"none", "usb-disk pull"}, {"plugged", "usb-disk plug"}},
       [](Phone& p) { return exists_choice("/sys/block/sda")(p) == 0 ? 1 : 0; }},
  };
}
const bool rows = add_state_controls(90, state_rows());

}  // namespace
}  // namespace sim
