// The phone's FM receiver, "/dev/fm": it answers the receiver's requests
// (power up, seek, tune, signal strength, power down) from a station list in
// the device tree, which scripts set, and records each request it gets.
//
// The list (kStations) holds one "FREQ RAW" line per station, FREQ in units
// of 100 kHz and RAW the raw strength the driver reports for it; a line
// "seek refuse" makes every seek fail, as a driver that finds no station
// before its time-out does.
//
// Faults: /.sim/fm/faults holds the requests the driver refuses, one word a
// line (power-up, tune, rssi, power-down, close); without the node /dev/fm in
// the tree the open fails as on a phone without the driver.
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <string>

#include "platform/fm_device.h"
#include "platform/paths.h"
#include "sim/call_record.h"
#include "sim/device.h"
#include "sim/module.h"
#include "sim/phone.h"
#include "sim/script.h"
#include "sim/state_controls.h"

namespace sim {
namespace {

constexpr const char* kStations = "/.sim/fm/stations";
constexpr const char* kCalls = "/.sim/fm/calls";
constexpr const char* kFaults = "/.sim/fm/faults";
// The steps fm-fail takes, as the faults file names them.
constexpr const char* kFaultSteps[] = {"power-up", "tune", "rssi", "power-down", "close"};
constexpr const char* kDefaultStations = "1017 950\n1043 880\n";

struct Band {
  std::map<int, int> stations;  // frequency -> raw strength
  bool seek_refused = false;
};

// The list at the host path.
Band read_band(const std::string& path) {
  Band b;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    if (line == "seek refuse") {
      b.seek_refused = true;
      continue;
    }
    int freq = 0, raw = 0;
    if (sscanf(line.c_str(), "%d %d", &freq, &raw) == 2) b.stations[freq] = raw;
  }
  return b;
}

int get16(const uint8_t* p) { return p[0] | (p[1] << 8); }

// The steps refused now, read again at each request.
std::set<std::string> read_faults(const std::string& path) {
  std::set<std::string> out;
  std::ifstream in(path);
  for (std::string word; in >> word;) out.insert(word);
  return out;
}

bool refuses(const char* step) { return read_faults(ft::map_path(kFaults)).count(step) != 0; }

// The program's side: one receiver, powered up or down.
class FmHandler : public DeviceHandler {
 public:
  int opened(int fd, int) override {
    struct stat st;
    if (stat(ft::map_path(kFmDevice).c_str(), &st) != 0) return fail(ENOENT);
    return fd;
  }

  int closing(int) override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (refuses("close")) return refused("close", EIO);
    return 0;
  }

  int ioctl(int, unsigned long request, void* arg) override {
    std::lock_guard<std::mutex> lock(mutex_);
    auto* rec = static_cast<uint8_t*>(arg);
    if (rec == nullptr) return fail(EFAULT);
    switch (request) {
      case kFmPowerUp:
        if (refuses("power-up")) return refused("power-up " + std::to_string(get16(rec + 4)), EIO);
        record("power-up " + std::to_string(get16(rec + 4)));
        powered_ = true;
        return 0;
      case kFmPowerDown:
        if (refuses("power-down")) return refused("power-down", EIO);
        record("power-down");
        powered_ = false;
        return 0;
      case kFmSeek: {
        int from = get16(rec + 6);
        if (!powered_) return refused("seek " + std::to_string(from), EIO);
        Band b = read_band(ft::map_path(kStations));
        auto it = b.stations.upper_bound(from);
        if (b.seek_refused || it == b.stations.end())
          return refused("seek " + std::to_string(from), ETIMEDOUT);
        record("seek " + std::to_string(from) + " " + std::to_string(it->first));
        rec[6] = static_cast<uint8_t>(it->first & 0xff);
        rec[7] = static_cast<uint8_t>(it->first >> 8);
        tuned_ = it->first;  // a seek leaves the receiver on the station found
        return 0;
      }
      case kFmTune: {
        int freq = get16(rec + 4);
        if (!powered_ || refuses("tune")) return refused("tune " + std::to_string(freq), EIO);
        record("tune " + std::to_string(freq));
        tuned_ = freq;
        return 0;
      }
      case kFmGetRssi: {
        if (!powered_ || refuses("rssi")) return refused("rssi", EIO);
        Band b = read_band(ft::map_path(kStations));
        auto it = b.stations.find(tuned_);
        int32_t raw = it != b.stations.end() ? it->second : 0;  // no station: nothing received
        record("rssi " + std::to_string(raw));
        memcpy(rec, &raw, sizeof raw);
        return 0;
      }
      default:
        return fail(ENOTTY);
    }
  }

 private:
  static int fail(int e) {
    errno = e;
    return -1;
  }
  static void record(const std::string& line) { append_call(ft::map_path(kCalls), line); }
  static int refused(const std::string& call, int e) {
    record(call + " refused");
    return fail(e);
  }

  std::mutex mutex_;
  bool powered_ = false;
  int tuned_ = 0;
};

const bool kind_registered = [] {
  register_device_kind("fm", [](const DeviceSpec&) { return std::make_unique<FmHandler>(); });
  return true;
}();

class FmModule : public Module {
 public:
  void create_tree(Phone& phone) override {
    phone.make_dir("/.sim/fm");
    phone.write_file(kStations, kDefaultStations);
    phone.write_file(kFmDevice, "");  // placeholder of the node
  }

  void attach(Phone& phone) override {
    // The node needs a descriptor to hand out; the requests are all ioctls.
    int fd = memfd_create("fm", MFD_CLOEXEC);
    if (fd < 0) return;
    phone.keep_fd(fd);
    phone.add_device({kFmDevice, fd, "fm", ""});
  }

  void add_commands(std::vector<Command>& c) override {
    c.push_back({"fm-stations", "fm-stations [FREQ:RAW...]", [](Script& s, const auto& a, std::string* e) {
                   Band b = current(s.phone());
                   b.stations.clear();
                   for (size_t i = 1; i < a.size(); i++) {
                     int freq = 0, raw = 0;
                     char extra = 0;
                     if (sscanf(a[i].c_str(), "%d:%d%c", &freq, &raw, &extra) != 2 || freq <= 0 ||
                         freq > 0xffff) {
                       *e = "usage: fm-stations [FREQ:RAW...] (FREQ in 100 kHz, e.g. 1017:950)";
                       return false;
                     }
                     b.stations[freq] = raw;
                   }
                   return store(s.phone(), b, e);
                 }});
    c.push_back({"fm-seek", "fm-seek ok|refuse", [](Script& s, const auto& a, std::string* e) {
                   if (a.size() != 2 || (a[1] != "ok" && a[1] != "refuse")) {
                     *e = "usage: fm-seek ok|refuse";
                     return false;
                   }
                   Band b = current(s.phone());
                   b.seek_refused = a[1] == "refuse";
                   return store(s.phone(), b, e);
                 }});
    c.push_back({"fm-fail", "fm-fail STEP...|none", [](Script& s, const auto& a, std::string* e) {
                   std::string text;
                   bool ok = a.size() >= 2;
                   for (size_t i = 1; ok && i < a.size(); i++) {
                     if (a[i] == "none" && a.size() == 2) continue;
                     ok = std::find(std::begin(kFaultSteps), std::end(kFaultSteps), a[i]) !=
                          std::end(kFaultSteps);
                     text += a[i] + "\n";
                   }
                   if (!ok) {
                     *e = "usage: fm-fail STEP...|none (STEP: power-up, tune, rssi, power-down, close)";
                     return false;
                   }
                   if (!s.phone().make_dir("/.sim/fm") || !s.phone().write_file(kFaults, text)) {
                     *e = "cannot write the FM faults";
                     return false;
                   }
                   return true;
                 }});
    c.push_back(record_.expect_command("expect-fm-call"));
  }

 private:
  static Band current(Phone& phone) { return read_band(phone.tree_path(kStations)); }
  static bool store(Phone& phone, const Band& b, std::string* e) {
    std::ostringstream out;
    for (const auto& [freq, raw] : b.stations) out << freq << ' ' << raw << '\n';
    if (b.seek_refused) out << "seek refuse\n";
    if (!phone.make_dir("/.sim/fm") || !phone.write_file(kStations, out.str())) {
      *e = "cannot write the FM station list";
      return false;
    }
    return true;
  }

  CallRecord record_{kCalls, "the FM receiver"};
};

const bool registered = register_module(std::make_unique<FmModule>());

std::vector<StateControl> state_rows() {
  return {
      {"fm-stations",
       "Audio",
       "FM stations",
       {{"101.7 and 104.3 MHz", "fm-stations 1017:950 1043:880"},
        {"101.7 MHz, weak (-106 dBm)", "fm-stations 1017:1060"},
        {"none", "fm-stations"}},
       nullptr},
      {"fm-seek", "Audio", "FM seek", {{"answers", "fm-seek ok"}, {"refused", "fm-seek refuse"}}, nullptr},
  };
}
const bool rows = add_state_controls(30, state_rows());

}  // namespace
}  // namespace sim
