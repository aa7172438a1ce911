// The virtual phone's Wi-Fi: the driver's state and a supplicant emulator on
// the standard control-socket protocol (platform/wifi.h), with the access
// points a script sets.
//
// The emulator runs in the virtual phone's process. The program's platform
// backend reaches it through a datagram socket of its own in the tree
// (kCtlPath): "driver-loaded", "driver-load", "driver-unload",
// "supplicant-start", "supplicant-stop", each answered with its return code.
// While the supplicant runs, the emulator serves its control socket at the
// path the program's Wi-Fi library connects to.
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/paths.h"
#include "platform/wifi.h"
#include "sim/app_platform.h"
#include "sim/hw/sim_hw.h"
#include "sim/module.h"
#include "sim/script.h"
#include "sim/state_controls.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace sim {
namespace {

// Plays a Wi-Fi driver and supplicant over Unix datagram sockets. One thread polls a control
// socket, the supplicant's socket and a wake-up pipe, answers requests and sends whatever has
// fallen due: scan events, delayed replies and flood events. Script commands change access points,
// failing steps and misbehaviour under the same mutex that the thread takes to answer. At the end
// of the file, the AppPlatform functions are the other end of the control socket: each sends one
// word and waits for a number. The supplicant's socket exists only between a start and a stop.
constexpr const char* kCtlPath = "/.sim/wifi/ctl";
constexpr const char* kId = "wifi";
constexpr int kReplyWaitMs = 3000;
// A hostile supplicant's timings: a late reply comes after the program's
// 10 s reply deadline; a flood sends an event this often.
constexpr int kLateReplyMs = 10500;
constexpr int kFloodEveryMs = 20;
// The words the mode() calls test for; a new mode needs an entry here, or wifi-supplicant refuses
// it.
const char* const kSupplicantModes[] = {"silent", "flood", "garbage", "late-replies"};
// Replies and events of a supplicant that talks nonsense.
const char* const kGarbage[] = {
    "\x01\x7f\xff\xfe garbage\tline\n\t\t\n", "<", "<3", "IFNAME=", "", "OKAY? no\n", "bssid"};

// Steps that wifi-fail can break. "connect" lets the supplicant start but leaves out its socket,
// and "scan-event" accepts a scan whose completion is not announced.
const char* const kSteps[] = {"driver-load", "driver-unload", "supplicant-start", "supplicant-stop",
                              "connect",     "scan",          "scan-results",     "scan-event"};

// The fields stay text because they are only copied, unchecked, into the scan results and the
// state file.
struct Ap {
  std::string bssid, freq, signal, flags, ssid;
};

std::vector<Ap> default_aps() {
  return {{"00:1a:2b:3c:4d:01", "2412", "-45", "[WPA2-PSK-CCMP][ESS]", "Factory-Line-1"},
          {"00:1a:2b:3c:4d:02", "2437", "-58", "[WPA2-PSK-CCMP][ESS]", "Factory-Line-2"},
          {"00:1a:2b:3c:4d:03", "5180", "-67", "[ESS]", "Factory-Guest"}};
}

bool bind_dgram(const std::string& host_path, int* out) {
  struct sockaddr_un addr {};
  addr.sun_family = AF_UNIX;
  // The path must fit with its closing zero byte. On Linux sun_path has 108 bytes, so 107
  // characters are the longest that pass.
  if (host_path.size() >= sizeof addr.sun_path) return false;
  memcpy(addr.sun_path, host_path.c_str(), host_path.size() + 1);
  std::error_code ec;
  fs::create_directories(fs::path(host_path).parent_path(), ec);
  ::unlink(host_path.c_str());
  // The socket must be non-blocking: serve reads until recvfrom finds nothing more and would
  // otherwise hang there.
  int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return false;
  if (bind(fd, reinterpret_cast<struct sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return false;
  }
  *out = fd;
  return true;
}

// A client's address as recvfrom gave it. The length is part of the identity, because an
// automatically bound socket has a name with zero bytes in it that cannot be compared as a string.
struct Peer {
  struct sockaddr_un addr;
  socklen_t len;
  bool operator<(const Peer& o) const {
    if (len != o.len) return len < o.len;
    return memcmp(&addr, &o.addr, len) < 0;
  }
};

// The thread runs from attach to shut. Settings and supplicant state are shared with the script
// commands and guarded by mutex_, while ctl_fd_ and the pipe stay unchanged as long as the thread
// lives.
class WifiEmulator : public Module {
 public:
  ~WifiEmulator() override { shut(); }

  void create_tree(Phone& phone) override { phone.make_dir("/data/misc/wifi/sockets"); }

  void attach(Phone& phone) override {
    phone_ = &phone;
    if (pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) return;
    if (!bind_dgram(phone.tree_path(kCtlPath), &ctl_fd_)) return;
    // Set before the thread starts, since loop ends as soon as it finds this false.
    running_ = true;
    thread_ = std::thread([this] { loop(); });
  }

  void detach(Phone& /*phone*/) override { shut(); }

  void program_stopped(Phone& /*phone*/) override {
    // The phone's end unloads the driver and ends its daemons.
    std::lock_guard<std::mutex> lock(mutex_);
    // Only the running state is reset. Access points, failing steps and supplicant modes set by
    // the script remain for the next run.
    driver_loaded_ = false;
    stop_supplicant_locked(false);
  }

  // The access points as the scripts set them, for the browser view to read
  // back (the emulator itself answers from memory). Under mutex_.
  bool show_aps(Phone& phone) {
    std::string text;
    for (const Ap& ap : aps_)
      text += ap.bssid + "\t" + ap.freq + "\t" + ap.signal + "\t" + ap.flags + "\t" + ap.ssid + "\n";
    return phone.write_file(simhw::state_path(kId, "aps"), text);
  }

  void add_commands(std::vector<Command>& c) override {
    c.push_back(
        {"wifi-ap", "wifi-ap BSSID FREQ SIGNAL FLAGS SSID", [this](Script& s, const auto& a, std::string* e) {
           if (a.size() != 6) {
             *e = "usage: wifi-ap BSSID FREQ SIGNAL FLAGS SSID";
             return false;
           }
           std::lock_guard<std::mutex> lock(mutex_);
           // The first wifi-ap replaces the three default access points and later ones add to the
           // list: two calls leave two entries, not five.
           if (!custom_aps_) aps_.clear();
           custom_aps_ = true;
           aps_.push_back({a[1], a[2], a[3], a[4], a[5]});
           return show_aps(s.phone());
         }});
    c.push_back({"wifi-no-aps", "wifi-no-aps", [this](Script& s, const auto& /*a*/, std::string* /*e*/) {
                   std::lock_guard<std::mutex> lock(mutex_);
                   aps_.clear();
                   custom_aps_ = true;
                   return show_aps(s.phone());
                 }});
    c.push_back({"wifi-fail", "wifi-fail STEP...|none", [this](Script&, const auto& a, std::string* e) {
                   if (a.size() < 2) {
                     *e = "usage: wifi-fail STEP...|none";
                     return false;
                   }
                   // Collected apart and stored only when every word is known, so a mistyped step
                   // leaves the earlier setting whole. The new set replaces the old one, and
                   // "none" alone gives an empty set.
                   std::set<std::string> steps;
                   for (size_t i = 1; i < a.size(); i++) {
                     if (a[i] == "none") continue;
                     if (std::find(std::begin(kSteps), std::end(kSteps), a[i]) == std::end(kSteps)) {
                       *e = "unknown step: " + a[i];
                       return false;
                     }
                     steps.insert(a[i]);
                   }
                   std::lock_guard<std::mutex> lock(mutex_);
                   fail_ = steps;
                   return true;
                 }});
    c.push_back(
        {"wifi-driver", "wifi-driver loaded|unloaded", [this](Script&, const auto& a, std::string* e) {
           if (a.size() != 2 || (a[1] != "loaded" && a[1] != "unloaded")) {
             *e = "usage: wifi-driver loaded|unloaded";
             return false;
           }
           std::lock_guard<std::mutex> lock(mutex_);
           // Sets the state directly, with no entry in the record and regardless of a failing
           // "driver-load" or "driver-unload".
           driver_loaded_ = a[1] == "loaded";
           return true;
         }});
    c.push_back(
        {"wifi-supplicant", "wifi-supplicant MODE...|normal", [this](Script&, const auto& a, std::string* e) {
           std::set<std::string> modes;
           for (size_t i = 1; i < a.size(); i++) {
             // "normal" counts only on its own and then leaves the set empty. In "normal flood" it
             // goes through the lookup and is refused as unknown.
             if (a[i] == "normal" && a.size() == 2) continue;
             if (std::find(std::begin(kSupplicantModes), std::end(kSupplicantModes), a[i]) ==
                 std::end(kSupplicantModes)) {
               *e = "unknown supplicant mode: " + a[i];
               return false;
             }
             modes.insert(a[i]);
           }
           if (a.size() < 2) {
             *e = "usage: wifi-supplicant MODE...|normal";
             return false;
           }
           std::lock_guard<std::mutex> lock(mutex_);
           modes_ = modes;
           // Makes the first flood event due at the loop's next pass.
           next_flood_ = Clock::now();
           return true;
         }});
    c.push_back({"wifi-scan-time", "wifi-scan-time MS", [this](Script&, const auto& a, std::string* e) {
                   long ms;
                   if (a.size() != 2 || !Script::parse_int(a[1], &ms) || ms < 0) {
                     *e = "usage: wifi-scan-time MS";
                     return false;
                   }
                   std::lock_guard<std::mutex> lock(mutex_);
                   // Holds from the next SCAN on; a scan already running keeps the end time it was
                   // given.
                   scan_ms_ = static_cast<int>(ms);
                   return true;
                 }});
  }

 private:
  // Can run more than once, since detach and the destructor both call it: a joined thread is not
  // joinable again and closed descriptors are set to -1.
  void shut() {
    if (thread_.joinable()) {
      // Cleared before the byte is written, so that the thread finds it false when poll wakes.
      running_ = false;
      (void)!::write(wake_[1], "x", 1);
      // Joined before mutex_ is taken, because the thread needs that mutex to finish its pass. The
      // descriptors are closed only after this, when nobody polls them any more.
      thread_.join();
    }
    std::lock_guard<std::mutex> lock(mutex_);
    stop_supplicant_locked(false);
    for (int* fd : {&ctl_fd_, &wake_[0], &wake_[1]}) {
      if (*fd >= 0) ::close(*fd);
      *fd = -1;
    }
  }

  void record(const std::string& call) {
    // The tree's record file, as the modules inside the program write theirs.
    std::string path = phone_->tree_path(simhw::state_path(kId, "calls"));
    std::error_code ec;
    fs::create_directories(fs::path(path).parent_path(), ec);
    // Opened anew for each line and in append mode, so a line goes to the current end of the file.
    // A failure is ignored: the record is no condition for answering.
    int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return;
    std::string line = call + "\n";
    (void)!::write(fd, line.data(), line.size());
    ::close(fd);
  }

  bool failing(const char* step) const { return fail_.count(step) != 0; }
  bool mode(const char* m) const { return modes_.count(m) != 0; }

  // Goes to attached connections only. MSG_DONTWAIT drops the event for a receiver whose queue is
  // full instead of holding up the thread.
  void send_event(const std::string& text) {
    for (const Peer& p : monitors_) {
      (void)!sendto(sup_fd_, text.data(), text.size(), MSG_NOSIGNAL | MSG_DONTWAIT,
                    reinterpret_cast<const struct sockaddr*>(&p.addr), p.len);
    }
  }

  // The caller holds mutex_. With tell set, the farewell must go out before the socket is closed.
  // Calling it with no supplicant running does no harm, as shut may do so before attach has set
  // phone_.
  void stop_supplicant_locked(bool tell) {
    if (sup_fd_ >= 0) {
      if (tell) send_event("<2>CTRL-EVENT-TERMINATING ");
      ::close(sup_fd_);
      sup_fd_ = -1;
      if (phone_ != nullptr) ::unlink(phone_->tree_path(std::string(kWifiCtrlDir) + kWifiInterface).c_str());
    }
    supplicant_ = false;
    // Client addresses, delayed replies and a pending scan belong to the supplicant that ends
    // here; a later one starts without them.
    monitors_.clear();
    requesters_.clear();
    late_.clear();
    scan_event_at_.reset();
  }

  std::string control(const std::string& request) {
    std::lock_guard<std::mutex> lock(mutex_);
    // A plain query: it is neither recorded nor affected by wifi-fail.
    if (request == "driver-loaded") return driver_loaded_ ? "1" : "0";
    if (request == "driver-load" || request == "driver-unload") {
      record(request);
      // A failing step returns before the state changes, so a driver whose unloading fails stays
      // loaded.
      if (failing(request.c_str())) return "-1";
      driver_loaded_ = request == "driver-load";
      return "0";
    }
    if (request == "supplicant-start") {
      record(request);
      if (failing("supplicant-start")) return "-1";
      supplicant_ = true;
      // A supplicant that cannot be reached runs without its control socket.
      if (sup_fd_ < 0 && !failing("connect")) {
        if (!bind_dgram(phone_->tree_path(std::string(kWifiCtrlDir) + kWifiInterface), &sup_fd_)) return "-1";
      }
      return "0";
    }
    if (request == "supplicant-stop") {
      record(request);
      if (failing("supplicant-stop")) return "-1";
      // Here the attached connections hear of the end, unlike in program_stopped and shut.
      stop_supplicant_locked(true);
      return "0";
    }
    return "-1";
  }

  // The supplicant's text format: one heading line, then a line for each access point with tabs
  // between the fields.
  std::string scan_results() const {
    std::string out = "bssid / frequency / signal level / flags / ssid\n";
    for (const Ap& ap : aps_)
      out += ap.bssid + "\t" + ap.freq + "\t" + ap.signal + "\t" + ap.flags + "\t" + ap.ssid + "\n";
    return out;
  }

  // One request on the supplicant's socket; returns the reply, or nothing
  // for a reply that is not sent now (a silent or late supplicant).
  std::optional<std::string> supplicant(std::string request, const Peer& from, bool* terminate) {
    std::lock_guard<std::mutex> lock(mutex_);
    // The request without its interface prefix, used for choosing the behaviour and for the
    // record. The full request still goes to answer, which checks the interface name.
    std::string bare = request.rfind("IFNAME=", 0) == 0 && request.find(' ') != std::string::npos
                           ? request.substr(request.find(' ') + 1)
                           : request;
    // ATTACH and DETACH get proper answers in every mode, so that a program can attach and then
    // meet the misbehaviour. They do not make the sender a requester either.
    if (bare != "ATTACH" && bare != "DETACH") {
      requesters_.insert(from);
      // With several modes set, the first match decides: silent before garbage before
      // late-replies. Flooding comes from loop and combines with each of them.
      if (mode("silent")) {
        record("cmd " + bare + " (no reply)");
        return std::nullopt;
      }
      if (mode("garbage")) {
        record("cmd " + bare + " (garbage)");
        // The requester gets the whole list, then every attached connection does too, and the
        // first entry follows once more as the reply proper.
        for (const char* g : kGarbage) send_to(from, g);
        for (const Peer& p : monitors_)
          for (const char* g : kGarbage) send_to(p, g);
        return std::string(kGarbage[0]);
      }
      if (mode("late-replies")) {
        // The request takes effect now and only its reply is held back, so a scan runs its course
        // while the "OK" is still waiting.
        std::string reply = answer(request, from, terminate);
        late_.push_back({Clock::now() + std::chrono::milliseconds(kLateReplyMs), from, reply, bare});
        return std::nullopt;
      }
    }
    return answer(request, from, terminate);
  }

  void send_to(const Peer& p, const std::string& text) {
    (void)!sendto(sup_fd_, text.data(), text.size(), MSG_NOSIGNAL | MSG_DONTWAIT,
                  reinterpret_cast<const struct sockaddr*>(&p.addr), p.len);
  }

  // The supplicant's answer to a request (under mutex_).
  std::string answer(std::string request, const Peer& from, bool* terminate) {
    if (request.rfind("IFNAME=", 0) == 0) {
      size_t space = request.find(' ');
      // For "IFNAME=wlan0 PING" the space is at 12, so 12 - 7 = 5 characters give the name, and
      // erasing 13 leaves "PING". A prefix with no space leaves an empty request, which ends as an
      // unknown command.
      std::string ifname = request.substr(7, space == std::string::npos ? std::string::npos : space - 7);
      if (ifname != kWifiInterface) return "FAIL\n";
      request.erase(0, space == std::string::npos ? request.size() : space + 1);
    }
    // Recorded after the interface check, so a request for another interface leaves no line here.
    record("cmd " + request);
    if (request == "PING") return "PONG\n";
    if (request == "ATTACH") {
      monitors_.insert(from);
      return "OK\n";
    }
    if (request == "DETACH") {
      monitors_.erase(from);
      return "OK\n";
    }
    // Only flagged here: stopping closes the socket, and the "OK" has to be sent through it first.
    // serve does the stopping.
    if (request == "TERMINATE") {
      *terminate = true;
      return "OK\n";
    }
    if (request == "DRIVER SCAN-ACTIVE") return "OK\n";
    if (request == "SCAN") {
      if (failing("scan")) return "FAIL-BUSY\n";
      // Sets or moves the single due time, so a second SCAN before the first has ended yields one
      // event, counted from the later request.
      if (!failing("scan-event")) scan_event_at_ = Clock::now() + std::chrono::milliseconds(scan_ms_);
      return "OK\n";
    }
    if (request == "SCAN_RESULTS") {
      if (failing("scan-results")) return "FAIL\n";
      return scan_results();
    }
    return "UNKNOWN COMMAND\n";
  }

  // Handles every waiting request of one socket and returns when none is left. mutex_ must not be
  // held by the caller, since control and supplicant lock it themselves.
  void serve(int fd, bool is_ctl) {
    char buf[4096];
    for (;;) {
      Peer from{};
      // recvfrom overwrites the length with that of the sender's address, so it is set afresh for
      // each request.
      from.len = sizeof from.addr;
      ssize_t n = recvfrom(fd, buf, sizeof buf, 0, reinterpret_cast<struct sockaddr*>(&from.addr), &from.len);
      if (n < 0) return;
      std::string request(buf, static_cast<size_t>(n));
      bool terminate = false;
      std::optional<std::string> reply =
          is_ctl ? std::optional<std::string>(control(request)) : supplicant(request, from, &terminate);
      // An empty optional means nothing is sent now. An empty string would still go out as an
      // empty datagram.
      if (reply)
        (void)!sendto(fd, reply->data(), reply->size(), MSG_NOSIGNAL | MSG_DONTWAIT,
                      reinterpret_cast<struct sockaddr*>(&from.addr), from.len);
      if (terminate) {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_supplicant_locked(true);
        return;
      }
      if (!is_ctl) {
        std::lock_guard<std::mutex> lock(mutex_);
        // The supplicant may have been stopped from another thread meanwhile; this descriptor is
        // then no longer its socket and is not read again.
        if (sup_fd_ != fd) return;
      }
    }
  }

  void loop() {
    while (running_) {
      // poll skips entries with a negative descriptor, so the third takes no part while there is
      // no supplicant socket.
      struct pollfd p[3] = {{wake_[0], POLLIN, 0}, {ctl_fd_, POLLIN, 0}, {-1, POLLIN, 0}};
      int timeout = -1;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        p[2].fd = sup_fd_;
        // Finds the earliest due time among the scan event, the delayed replies and, in flood
        // mode, the next flood event. With none of them the timeout stays -1 and poll waits for a
        // socket or the pipe.
        std::optional<Clock::time_point> next = scan_event_at_;
        for (const Late& l : late_)
          if (!next || l.when < *next) next = l.when;
        if (sup_fd_ >= 0 && mode("flood") && (!next || next_flood_ < *next)) next = next_flood_;
        if (next) {
          auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*next - Clock::now());
          // Time already past would give a negative number, which poll takes as "wait for ever",
          // hence the floor of 0. Parts of a millisecond are cut off: with 0.6 ms left poll
          // returns at once and the loop goes round until the time is reached.
          timeout = static_cast<int>(std::max<long long>(0, left.count()));
        }
      }
      int r = poll(p, 3, timeout);
      if (r < 0 && errno != EINTR) break;
      // The pipe is written to only on shutting down, so its byte need not be read; this check
      // ends the loop.
      if (!running_) break;
      if (p[1].revents & POLLIN) serve(ctl_fd_, true);
      if (p[2].fd >= 0 && (p[2].revents & POLLIN)) serve(p[2].fd, false);
      std::lock_guard<std::mutex> lock(mutex_);
      auto now = Clock::now();
      if (sup_fd_ >= 0) {
        // The whole list is walked and each due reply is erased as it is sent. Replies go to the
        // address kept with them, as later requests may have come from others.
        for (auto it = late_.begin(); it != late_.end();) {
          if (now < it->when) {
            ++it;
            continue;
          }
          send_to(it->to, it->text);
          record("cmd " + it->request + " (late reply sent)");
          it = late_.erase(it);
        }
        if (mode("flood") && now >= next_flood_) {
          // Unsolicited events on every connection, the request one too.
          std::string event = "<3>CTRL-EVENT-BSS-ADDED 7 00:1a:2b:3c:4d:01";
          // Attached connections get the event with the interface prefix and requesters get it
          // bare. A connection that is both gets both.
          for (const Peer& m : monitors_) send_to(m, std::string("IFNAME=") + kWifiInterface + " " + event);
          for (const Peer& q : requesters_) send_to(q, event);
          // Counted from now rather than from the missed time, so a delayed loop sends one event
          // instead of a burst to catch up.
          next_flood_ = now + std::chrono::milliseconds(kFloodEveryMs);
        }
      }
      if (scan_event_at_ && Clock::now() >= *scan_event_at_) {
        // Cleared before sending, which makes each scan end in a single event.
        scan_event_at_.reset();
        if (sup_fd_ >= 0)
          send_event(std::string("IFNAME=") + kWifiInterface + " <3>CTRL-EVENT-SCAN-RESULTS ");
      }
    }
  }

  Phone* phone_ = nullptr;
  std::thread thread_;
  // Atomic because loop reads it without holding mutex_.
  std::atomic<bool> running_{false};
  int wake_[2] = {-1, -1};
  int ctl_fd_ = -1;
  // Under mutex_: the supplicant and the script's settings.
  std::mutex mutex_;
  // -1 while there is no supplicant to reach, including one started with "connect" failing.
  int sup_fd_ = -1;
  bool supplicant_ = false;
  bool driver_loaded_ = false;
  std::set<Peer> monitors_;
  // Connections that have sent a request: a flood reaches them too.
  std::set<Peer> requesters_;
  // A reply held back: its text was worked out when the request came, and the request is kept for
  // the record line.
  struct Late {
    Clock::time_point when;
    Peer to;
    std::string text, request;
  };
  std::vector<Late> late_;
  std::set<std::string> modes_;
  Clock::time_point next_flood_ = Clock::now();
  std::optional<Clock::time_point> scan_event_at_;
  std::vector<Ap> aps_ = default_aps();
  // False until the script sets access points; it tells wifi-ap whether the list still holds the
  // defaults.
  bool custom_aps_ = false;
  std::set<std::string> fail_;
  int scan_ms_ = 300;
};

const bool registered = register_module(std::make_unique<WifiEmulator>());

// Each choice runs its command again when picked, so the "add" entries build up a list. The first
// one on an untouched phone also drops the defaults. The row has no reader for a current choice.
std::vector<StateControl> state_rows() {
  return {
      {"wifi-aps",
       "Wi-Fi and Bluetooth",
       "Access points",
       {{"none", "wifi-no-aps"},
        {"add Factory-2G (-45 dBm)", "wifi-ap 02:00:00:00:01:01 2437 -45 [WPA2-PSK-CCMP][ESS] Factory-2G"},
        {"add Factory-5G (-62 dBm)", "wifi-ap 02:00:00:00:01:02 5180 -62 [ESS] Factory-5G"},
        {"add a weak one (-88 dBm)", "wifi-ap 02:00:00:00:01:03 2462 -88 [ESS] Far-Away"}},
       nullptr},
  };
}
const bool rows = add_state_controls(60, state_rows());

// The column order is that of wifi-ap's arguments and of the lines show_aps writes, and the
// placeholders {0} to {4} below depend on it.
std::vector<std::vector<std::string>> default_ap_items() {
  std::vector<std::vector<std::string>> out;
  for (const Ap& ap : default_aps()) out.push_back({ap.bssid, ap.freq, ap.signal, ap.flags, ap.ssid});
  return out;
}

const bool lists = add_list_controls(60, {{"wifi-ap-list",
                                           "Wi-Fi and Bluetooth",
                                           "Access points, one by one",
                                           "wifi-no-aps",
                                           "wifi-ap {0} {1} {2} {3} {4}",
                                           {{"BSSID", false, 0, 0, false, "02:00:00:00:01:09"},
                                            {"MHz", true, 2400, 5900, false, "2437"},
                                            {"dBm", true, -100, 0, false, "-50"},
                                            {"flags", false, 0, 0, false, "[ESS]"},
                                            {"SSID", false, 0, 0, false, "Bench-AP"}},
                                           default_ap_items(),
                                           [](Phone& p, std::vector<std::vector<std::string>>* items) {
                                             std::string text;
                                             // The file appears only once wifi-ap or wifi-no-aps
                                             // has run; until then this reader returns false. An
                                             // empty file is a valid list with no entries.
                                             if (!p.read_file(simhw::state_path(kId, "aps"), &text))
                                               return false;
                                             items->clear();
                                             size_t at = 0;
                                             while (at < text.size()) {
                                               size_t end = text.find('\n', at);
                                               if (end == std::string::npos) end = text.size();
                                               std::vector<std::string> f;
                                               size_t from = at;
                                               for (;;) {
                                                 size_t tab = text.find('\t', from);
                                                 // A tab beyond the line's end belongs to a later
                                                 // line, so the field stops at the end instead.
                                                 if (tab == std::string::npos || tab > end) tab = end;
                                                 f.push_back(text.substr(from, tab - from));
                                                 if (tab == end) break;
                                                 from = tab + 1;
                                               }
                                               // Lines with another number of fields are left out,
                                               // for instance one whose SSID contains a tab and so
                                               // splits into six.
                                               if (f.size() == 5) items->push_back(std::move(f));
                                               // Steps over the line end. For a last line without
                                               // one this passes the text's size and ends the loop.
                                               at = end + 1;
                                             }
                                             return true;
                                           }}});

// The program's side: one request to the emulator's control socket.
int ask_emulator(const char* request) {
  std::string server = ft::map_path(kCtlPath);
  struct sockaddr_un addr {};
  addr.sun_family = AF_UNIX;
  if (server.size() >= sizeof addr.sun_path) {
    errno = ENAMETOOLONG;
    return -1;
  }
  memcpy(addr.sun_path, server.c_str(), server.size() + 1);
  int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sa_family_t family = AF_UNIX;
  int result = -1;
  // Binding with nothing but the address family makes Linux choose a unique abstract name. Without
  // a name the emulator would have no address to reply to. If one of these three calls fails, its
  // own errno is what the caller sees.
  if (bind(fd, reinterpret_cast<struct sockaddr*>(&family), sizeof family) == 0 &&
      connect(fd, reinterpret_cast<struct sockaddr*>(&addr), sizeof addr) == 0 &&
      send(fd, request, strlen(request), MSG_NOSIGNAL) >= 0) {
    struct pollfd p = {fd, POLLIN, 0};
    char reply[32];
    ssize_t n;
    // One byte of the buffer is kept for the closing zero that atoi needs. No answer within 3
    // seconds becomes ETIMEDOUT.
    if (poll(&p, 1, kReplyWaitMs) == 1 && (n = recv(fd, reply, sizeof reply - 1, 0)) > 0) {
      reply[n] = '\0';
      result = atoi(reply);
      // A "-1" from the emulator is a step that failed, told apart from a missing answer by EIO.
      if (result < 0) errno = EIO;
    } else {
      errno = ETIMEDOUT;
    }
  }
  // close may change errno, so the value meant for the caller is kept across it.
  int saved = errno;
  ::close(fd);
  errno = saved;
  return result;
}

}  // namespace

// An emulator that cannot be reached counts as a driver that is not loaded, so the caller sees 1
// or 0 but no error. The functions below pass -1 on.
int AppPlatform::wifi_driver_loaded() { return ask_emulator("driver-loaded") == 1 ? 1 : 0; }
int AppPlatform::wifi_driver_load() { return ask_emulator("driver-load"); }
int AppPlatform::wifi_driver_unload() { return ask_emulator("driver-unload"); }
int AppPlatform::wifi_supplicant_start(int /*p2p*/) { return ask_emulator("supplicant-start"); }
int AppPlatform::wifi_supplicant_stop() { return ask_emulator("supplicant-stop"); }

}  // namespace sim
