// The virtual phone's input devices: a touch panel, the hardware keys, a
// trackball and three sensors, each an evdev-like device behind a
// SOCK_SEQPACKET socket pair, with the name and axis queries answered on the
// program's side. The panel, keys and trackball send one struct input_event
// a packet, so that a read returns one whole event; the sensors send a
// report a packet, handed out by the program's side as evdev's read does.
//
//   /dev/input/event0  touch panel (multi-touch slots; anonymous contacts with
//                      --mt-anonymous), axes larger than the screen
//   /dev/input/event1  hardware keys
//   /dev/input/event2  trackball (REL_Y)
//   /dev/input/event3  accelerometer (ABS_X, ABS_Y, ABS_Z every 100 ms while the
//                      sensors module has it on; 1024 a g)
//   /dev/input/event4  proximity sensor (ABS_DISTANCE: 0 near, 1 far)
//   /dev/input/event5  light sensor (ABS_MISC, lux)
// Other modules take event6 and up.
//
// The tree gets the default PCBA.conf and the panel's virtual-key file.
#include <fcntl.h>
#include <linux/input.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/test_registry.h"
#include "sim/device.h"
#include "sim/event_device.h"
#include "sim/hw/sensors_record.h"
#include "sim/module.h"
#include "sim/phone.h"
#include "sim/script.h"
#include "sim/state_controls.h"

namespace sim {

std::string format_input_config(const std::string& name, const std::vector<Axis>& axes, bool whole_reports) {
  std::string s = whole_reports ? "reports;" : "";
  for (const Axis& a : axes) {
    s += "abs " + std::to_string(a.code) + " " + std::to_string(a.min) + " " + std::to_string(a.max) + " " +
         std::to_string(a.value) + ";";
  }
  return s + "name " + name;
}

struct input_event make_event(int type, int code, int value) {
  struct input_event ev = {};
  ev.type = static_cast<__u16>(type);
  ev.code = static_cast<__u16>(code);
  ev.value = value;
  return ev;
}

namespace {

constexpr const char* kTouchName = "zelvane-touch";
constexpr const char* kKeypadName = "zelvane-keypad";
constexpr const char* kTrackballName = "zelvane-trackball";
constexpr const char* kTouchPath = "/dev/input/event0";
constexpr const char* kKeypadPath = "/dev/input/event1";
constexpr const char* kTrackballPath = "/dev/input/event2";
// The sensors, after the devices whose names a sensor lookup passes over.
constexpr const char* kAccelName = "zelvane-accelerometer";
constexpr const char* kProximityName = "zelvane-proximity";
constexpr const char* kLightName = "zelvane-light";
constexpr const char* kAccelPath = "/dev/input/event3";
constexpr const char* kProximityPath = "/dev/input/event4";
constexpr const char* kLightPath = "/dev/input/event5";
// Accelerometer counts of one g; the phone lies flat on a table at first.
constexpr int kOneG = 1024;

// The sensors' last readings set by a command, for the browser view's
// controls to show what the phone reads now (whoever set it).
constexpr const char* kAccelReading = "/.sim/sensors/accel";
constexpr const char* kLightReading = "/.sim/sensors/light";
constexpr const char* kProximityReading = "/.sim/sensors/proximity";

void note_reading(Phone& phone, const char* path, const std::string& values) {
  phone.write_file(path, values + "\n");
}
// How often the accelerometer reports its three axes.
constexpr int kAccelPeriodMs = 100;
// The light level of the room until a script sends another.
constexpr int kSteadyLux = 120;
// Raw axis ranges of the panel: at least as large as any screen of the virtual
// phone, so that every screen pixel has a raw value that scales back to it.
constexpr int kTouchXMax = 5119;
constexpr int kTouchYMax = 8191;

// ------------------------------------------------------------ program's side

// Faults a script gave a device ("input-fault"): lines "PATH FAULT" in the
// tree, read at each call they concern, so that they hold for a program
// already running. FAULT: "open" (the open fails, EACCES), "abs-mt-x" and
// "abs-mt-y" (the axis query of ABS_MT_POSITION_X or _Y fails, EINVAL),
// "nonblock" (setting the descriptor non-blocking fails, EINVAL).
constexpr const char* kInputFaults = "/.sim/input/faults";

bool has_fault(const std::string& path, const char* fault) {
  const char* root = getenv("FTSIM_ROOT");
  FILE* f = fopen((std::string(root != nullptr ? root : ".") + kInputFaults).c_str(), "re");
  if (f == nullptr) return false;
  const std::string want = path + " " + fault;
  char line[256];
  bool found = false;
  while (!found && fgets(line, sizeof line, f) != nullptr) {
    line[strcspn(line, "\r\n")] = '\0';
    found = want == line;
  }
  fclose(f);
  return found;
}

// Config text: "[reports;]abs CODE MIN MAX VALUE;...;name NAME" (the name
// last, so it may hold spaces).
struct InputConfig {
  std::string name;
  std::vector<Axis> axes;
  bool whole_reports = false;
};

InputConfig parse_input_config(const std::string& text) {
  InputConfig c;
  size_t pos = 0;
  while (pos <= text.size()) {
    size_t end = text.find(';', pos);
    std::string item = text.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
    if (item.rfind("name ", 0) == 0) {
      c.name = text.substr(pos + 5);  // the rest of the text
      break;
    }
    if (item == "reports") c.whole_reports = true;
    Axis a;
    if (sscanf(item.c_str(), "abs %d %d %d %d", &a.code, &a.min, &a.max, &a.value) == 4) c.axes.push_back(a);
    if (end == std::string::npos) break;
    pos = end + 1;
  }
  return c;
}

// Answers EVIOCGNAME and EVIOCGABS as the kernel's evdev does.
class InputHandler : public DeviceHandler {
 public:
  explicit InputHandler(const DeviceSpec& spec) : path_(spec.path), config_(parse_input_config(spec.config)) {}

  // Every open gets an event stream of its own, as every evdev client does:
  // a fresh socket pair whose far end goes to the phone over the device's
  // shared socket. Without one (no descriptors left), the shared socket.
  int opened(int fd, int flags) override {
    if (has_fault(path_, "open")) return fail(EACCES);
    int sv[2];
    int type = SOCK_SEQPACKET | SOCK_CLOEXEC | ((flags & O_NONBLOCK) ? SOCK_NONBLOCK : 0);
    if (socketpair(AF_UNIX, type, 0, sv) != 0) return fd;
    char tag = 'o';
    struct iovec iov = {&tag, 1};
    union {
      char buf[CMSG_SPACE(sizeof(int))];
      struct cmsghdr align;
    } control = {};
    struct msghdr msg = {};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control.buf;
    msg.msg_controllen = sizeof control.buf;
    struct cmsghdr* c = CMSG_FIRSTHDR(&msg);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    c->cmsg_len = CMSG_LEN(sizeof(int));
    memcpy(CMSG_DATA(c), &sv[1], sizeof(int));
    ssize_t n = sendmsg(fd, &msg, MSG_NOSIGNAL);
    close(sv[1]);
    if (n != 1) {
      close(sv[0]);
      return fd;
    }
    return sv[0];
  }

  // A device of whole reports: a read takes the next report's packet when
  // nothing of the last one is left, and hands out as many whole events as
  // the buffer holds, as evdev's read does; the rest waits for the next read.
  // A buffer smaller than an event takes the start of the report, and the
  // rest of it is lost, as a short read of a packet loses it.
  ssize_t read(int fd, void* buf, size_t n) override {
    if (!config_.whole_reports) return -2;
    std::string report = take_unread(fd);
    if (report.empty()) {
      char packet[64 * sizeof(struct input_event)];
      ssize_t got = ::read(fd, packet, sizeof packet);
      if (got <= 0) return got;
      report.assign(packet, static_cast<size_t>(got));
    }
    constexpr size_t kEvent = sizeof(struct input_event);
    size_t give = n >= kEvent ? std::min(n / kEvent * kEvent, report.size()) : std::min(n, report.size());
    memcpy(buf, report.data(), give);
    if (n >= kEvent && give < report.size()) {
      std::lock_guard<std::mutex> lock(unread_mutex_);
      if (unread_.insert_or_assign(fd, report.substr(give)).second) held_descriptors++;
    }
    return static_cast<ssize_t>(give);
  }

  bool holds_unread(int fd) override {
    if (!config_.whole_reports) return false;
    std::lock_guard<std::mutex> lock(unread_mutex_);
    auto it = unread_.find(fd);
    return it != unread_.end() && !it->second.empty();
  }

  int closing(int fd) override {
    (void)take_unread(fd);
    return 0;
  }

  int ioctl(int /*fd*/, unsigned long request, void* arg) override {
    if (request == FIONBIO && has_fault(path_, "nonblock")) return fail(EINVAL);
    if (_IOC_TYPE(request) != 'E') return -2;
    unsigned nr = _IOC_NR(request);
    size_t size = _IOC_SIZE(request);
    if (_IOC_DIR(request) == _IOC_READ && nr == _IOC_NR(EVIOCGNAME(0))) {
      if (arg == nullptr) return fail(EFAULT);
      size_t len = config_.name.size() + 1;
      if (len > size) len = size;
      memcpy(arg, config_.name.c_str(), len);
      return static_cast<int>(len);
    }
    if (_IOC_DIR(request) == _IOC_READ && nr >= _IOC_NR(EVIOCGABS(0)) && nr <= _IOC_NR(EVIOCGABS(ABS_MAX))) {
      if (arg == nullptr) return fail(EFAULT);
      if (config_.axes.empty()) return fail(EINVAL);  // no absolute axes at all
      struct input_absinfo info = {};
      int code = static_cast<int>(nr - _IOC_NR(EVIOCGABS(0)));
      if ((code == ABS_MT_POSITION_X && has_fault(path_, "abs-mt-x")) ||
          (code == ABS_MT_POSITION_Y && has_fault(path_, "abs-mt-y")))
        return fail(EINVAL);
      for (const Axis& a : config_.axes) {
        if (a.code == code) {
          info.minimum = a.min;
          info.maximum = a.max;
          info.value = a.value;
        }
      }
      memcpy(arg, &info, size < sizeof info ? size : sizeof info);
      return 0;
    }
    return -2;
  }

 private:
  static int fail(int e) {
    errno = e;
    return -1;
  }
  std::string take_unread(int fd) {
    std::lock_guard<std::mutex> lock(unread_mutex_);
    auto it = unread_.find(fd);
    if (it == unread_.end()) return {};
    std::string rest = std::move(it->second);
    unread_.erase(it);
    held_descriptors--;
    return rest;
  }
  std::string path_;
  InputConfig config_;
  std::mutex unread_mutex_;
  std::map<int, std::string> unread_;  // descriptor -> the rest of its report
};

const bool kind_registered = [] {
  register_device_kind("input", [](const DeviceSpec& spec) -> std::unique_ptr<DeviceHandler> {
    return std::make_unique<InputHandler>(spec);
  });
  return true;
}();

// ------------------------------------------------------------ phone's side

const std::map<std::string, int>& key_names() {
  static const std::map<std::string, int> names = {
      {"power", KEY_POWER}, {"volumeup", KEY_VOLUMEUP}, {"volumedown", KEY_VOLUMEDOWN}, {"back", KEY_BACK},
      {"home", KEY_HOME},   {"menu", KEY_MENU},         {"camera", KEY_CAMERA},         {"up", KEY_UP},
      {"down", KEY_DOWN},
  };
  return names;
}

bool parse_key(const std::string& token, int* code, std::string* error) {
  auto it = key_names().find(token);
  if (it != key_names().end()) {
    *code = it->second;
    return true;
  }
  long v;
  if (Script::parse_int(token, &v) && v >= 1 && v <= KEY_MAX) {
    *code = static_cast<int>(v);
    return true;
  }
  *error = "unknown key \"" + token +
           "\" (a name: power, volumeup, volumedown, back, home, menu, camera, up, "
           "down; or a code 1.." +
           std::to_string(KEY_MAX) + ")";
  return false;
}

// The touch panel as fingers see it: screen pixels in, raw events out.
// Fingers 0..kFingers-1; on a slot panel finger N uses slot N.
constexpr int kFingers = 10;

class TouchPanel {
 public:
  void configure(int width, int height, bool anonymous) {
    width_ = width;
    height_ = height;
    anonymous_ = anonymous;
  }

  // The raw value that the program's scaling (raw * size / max) brings back
  // to pixel p.
  static int to_raw(int p, int size, int max) {
    long long raw = (static_cast<long long>(p) * max + size - 1) / size;
    while (raw > 0 && raw * size / max > p) raw--;
    while (raw < max && raw * size / max < p) raw++;
    return static_cast<int>(raw);
  }

  bool check_pixels(const std::string& sx, const std::string& sy, int* px, int* py,
                    std::string* error) const {
    long vx, vy;
    if (!Script::parse_int(sx, &vx) || !Script::parse_int(sy, &vy)) {
      *error = "X and Y are screen pixels";
      return false;
    }
    if (vx < 0 || vy < 0 || vx >= width_ || vy >= height_) {
      *error = "(" + sx + ", " + sy + ") is outside the " + std::to_string(width_) + "x" +
               std::to_string(height_) + " screen";
      return false;
    }
    *px = static_cast<int>(vx);
    *py = static_cast<int>(vy);
    return true;
  }

  bool check_point(const std::string& sx, const std::string& sy, int* x, int* y, std::string* error) const {
    int px, py;
    if (!check_pixels(sx, sy, &px, &py, error)) return false;
    *x = raw_x(px);
    *y = raw_y(py);
    return true;
  }
  bool check_point(const std::vector<std::string>& a, int* x, int* y, std::string* error) const {
    return check_point(a[1], a[2], x, y, error);
  }
  int raw_x(int px) const { return to_raw(px, width_, kTouchXMax); }
  int raw_y(int py) const { return to_raw(py, height_, kTouchYMax); }

  std::vector<struct input_event> down(int rx, int ry) { return down(0, rx, ry); }
  std::vector<struct input_event> move(int rx, int ry) { return move(0, rx, ry); }
  std::vector<struct input_event> up() { return up(0); }
  bool is_down() const { return is_down(0); }

  std::vector<struct input_event> down(int n, int rx, int ry) {
    std::vector<struct input_event> f;
    bool first = !any_down();
    Finger& fg = fingers_[n];
    fg.down = true;
    fg.x = rx;
    fg.y = ry;
    if (anonymous_) {
      all_contacts(f, -1);
    } else {
      select_slot(f, n);
      f.push_back(make_event(EV_ABS, ABS_MT_TRACKING_ID, next_tracking_id_++));
      if (next_tracking_id_ > 0xFFFF) next_tracking_id_ = 1;
      fg.sent_x = fg.sent_y = -1;
      changed(f, ABS_MT_POSITION_X, rx, &fg.sent_x);
      changed(f, ABS_MT_POSITION_Y, ry, &fg.sent_y);
    }
    if (first) f.push_back(make_event(EV_KEY, BTN_TOUCH, 1));
    if (!anonymous_) pointer_values(f);
    f.push_back(make_event(EV_SYN, SYN_REPORT, 0));
    return f;
  }

  // y_only: the contact reports its Y position alone (its X is left out
  // even on a panel that repeats every contact in every frame).
  std::vector<struct input_event> move(int n, int rx, int ry, bool y_only = false) {
    std::vector<struct input_event> f;
    Finger& fg = fingers_[n];
    fg.x = rx;
    fg.y = ry;
    if (anonymous_) {
      all_contacts(f, y_only ? n : -1);  // every frame reports every contact again
    } else {
      std::vector<struct input_event> values;
      if (!y_only) changed(values, ABS_MT_POSITION_X, rx, &fg.sent_x);
      if (y_only) fg.sent_y = -1;  // sent even when unchanged
      changed(values, ABS_MT_POSITION_Y, ry, &fg.sent_y);
      if (!values.empty()) {
        select_slot(f, n);
        f.insert(f.end(), values.begin(), values.end());
      }
      pointer_values(f);
      if (f.empty()) return f;  // nothing changed: the input core sends no frame
    }
    f.push_back(make_event(EV_SYN, SYN_REPORT, 0));
    return f;
  }

  std::vector<struct input_event> up(int n) {
    std::vector<struct input_event> f;
    fingers_[n].down = false;
    if (anonymous_) {
      all_contacts(f, -1);  // without the lifted one; an empty frame when none is left
    } else {
      select_slot(f, n);
      f.push_back(make_event(EV_ABS, ABS_MT_TRACKING_ID, -1));
      pointer_values(f);
    }
    if (!any_down()) f.push_back(make_event(EV_KEY, BTN_TOUCH, 0));
    f.push_back(make_event(EV_SYN, SYN_REPORT, 0));
    return f;
  }

  bool is_down(int n) const { return fingers_[n].down; }
  bool any_down() const {
    for (const Finger& fg : fingers_) {
      if (fg.down) return true;
    }
    return false;
  }
  // Where finger n is (raw), for a stroke that goes on from there.
  int x_of(int n) const { return fingers_[n].x; }
  int y_of(int n) const { return fingers_[n].y; }

  // A new start of the program opens the panel afresh.
  void reset() {
    for (Finger& fg : fingers_) fg = Finger{};
    slot_ = 0;
    abs_x_ = abs_y_ = -1;
  }

 private:
  struct Finger {
    bool down = false;
    int x = 0, y = 0;              // raw position
    int sent_x = -1, sent_y = -1;  // last values sent in its slot
  };

  // Anonymous contacts: every finger that is down, in finger order; the one
  // numbered y_only without its X.
  void all_contacts(std::vector<struct input_event>& f, int y_only) const {
    bool any = false;
    for (int i = 0; i < kFingers; i++) {
      if (!fingers_[i].down) continue;
      any = true;
      if (i != y_only) f.push_back(make_event(EV_ABS, ABS_MT_POSITION_X, fingers_[i].x));
      f.push_back(make_event(EV_ABS, ABS_MT_POSITION_Y, fingers_[i].y));
      f.push_back(make_event(EV_SYN, SYN_MT_REPORT, 0));
    }
    if (!any) f.push_back(make_event(EV_SYN, SYN_MT_REPORT, 0));  // a frame without contacts
  }
  // The input core names the slot only when it changes.
  void select_slot(std::vector<struct input_event>& f, int n) {
    if (slot_ == n) return;
    slot_ = n;
    f.push_back(make_event(EV_ABS, ABS_MT_SLOT, n));
  }
  // The input core passes on an absolute value only when it changed.
  static void changed(std::vector<struct input_event>& f, int code, int value, int* last) {
    if (*last == value) return;
    *last = value;
    f.push_back(make_event(EV_ABS, code, value));
  }
  // Single-touch emulation follows the lowest-numbered finger that is down.
  void pointer_values(std::vector<struct input_event>& f) {
    for (const Finger& fg : fingers_) {
      if (!fg.down) continue;
      changed(f, ABS_X, fg.x, &abs_x_);
      changed(f, ABS_Y, fg.y, &abs_y_);
      return;
    }
  }

  int width_ = 720, height_ = 1280;
  bool anonymous_ = false;
  Finger fingers_[kFingers];
  int slot_ = 0;
  int next_tracking_id_ = 1;
  int abs_x_ = -1, abs_y_ = -1;
};

// Every test the program's registry has, flag 1 and its short name; the
// other ids 0 and "none".
std::string default_pcba_conf() {
  std::ostringstream s;
  s << "# Test configuration of the virtual phone.\n"
       "# <id> TAB <flag> TAB <description>: one line per test id 0..63, in order;\n"
       "# flag 1: the phone has the test, 0: it has not.\n";
  for (int id = 0; id < kTestIdCount; id++) {
    const TestEntry* e = test_entry(id);
    s << id << '\t' << (e != nullptr ? 1 : 0) << '\t' << (e != nullptr ? e->name : "none") << '\n';
  }
  s << "# Keys: key TAB <name> TAB <Linux key code>\n"
       "key\tPower\t116\n"
       "key\tVolumeDown\t114\n"
       "key\tVolumeUp\t115\n"
       "key\tCamera\t212\n"
       "key\tHome\t102\n"
       "key\tMenu\t139\n"
       "key\tBack\t158\n"
       "# Input devices: sensor TAB <Ts|Acc|Pxy|Lux> TAB <device name>\n"
       "sensor\tTs\t"
    << kTouchName
    << "\n"
       "sensor\tAcc\tzelvane-accelerometer\n"
       "sensor\tPxy\tzelvane-proximity\n"
       "sensor\tLux\tzelvane-light\n";
  return s.str();
}

// The panel's own keys: Menu, Home and Back side by side in the title band,
// where the program's built-in keys leave room.
std::string virtual_key_file(int width) {
  int w = width / 3 - 10;
  std::ostringstream s;
  s << "# Menu, Home, Back\n"
    << "0x01:" << KEY_MENU << ":" << width / 6 << ":40:" << w << ":60"
    << ":0x01:" << KEY_HOME << ":" << width / 2 << ":40:" << w << ":60"
    << ":0x01:" << KEY_BACK << ":" << width * 5 / 6 << ":40:" << w << ":60\n";
  return s.str();
}

class InputDevices : public Module {
 public:
  void create_tree(Phone& phone) override {
    phone.write_file("/productinfo/PCBA.conf", default_pcba_conf());
    phone.write_file(std::string("/sys/board_properties/virtualkeys.") + kTouchName,
                     virtual_key_file(phone.options().width));
  }

  void attach(Phone& phone) override {
    const Options& o = phone.options();
    touch_.configure(o.width, o.height, o.mt_anonymous);
    std::vector<Axis> touch_axes = {{ABS_X, 0, kTouchXMax, 0},
                                    {ABS_Y, 0, kTouchYMax, 0},
                                    {ABS_MT_POSITION_X, 0, kTouchXMax, 0},
                                    {ABS_MT_POSITION_Y, 0, kTouchYMax, 0},
                                    {ABS_MT_TRACKING_ID, 0, 0xFFFF, 0}};
    if (!o.mt_anonymous) touch_axes.push_back({ABS_MT_SLOT, 0, 9, 0});
    touch_dev_.open(phone, kTouchPath, format_input_config(kTouchName, touch_axes));
    keypad_.open(phone, kKeypadPath, format_input_config(kKeypadName, {}));
    phone.add_input_check([this] { return keypad_.all_read() && touch_dev_.all_read(); });
    trackball_.open(phone, kTrackballPath, format_input_config(kTrackballName, {}));
    // The sensors send whole reports: their readers (a test's worker and the
    // input thread) each wake once a report. The panel and the keys send
    // event by event, so that a script's wait for every event read is a wait
    // for every event handled up to the last (the keys a report makes).
    accel_dev_.open(phone, kAccelPath,
                    format_input_config(kAccelName,
                                        {{ABS_X, -32768, 32767, 0}, {ABS_Y, -32768, 32767, 0},
                                         {ABS_Z, -32768, 32767, kOneG}},
                                        true));
    proximity_dev_.open(phone, kProximityPath,
                        format_input_config(kProximityName, {{ABS_DISTANCE, 0, 1, 1}}, true));
    light_dev_.open(phone, kLightPath,
                    format_input_config(kLightName, {{ABS_MISC, 0, 65535, kSteadyLux}}, true));
    // The nodes, so that a listing of /dev/input finds them (also in a tree
    // made by an earlier run).
    for (const char* p : {kTouchPath, kKeypadPath, kTrackballPath, kAccelPath, kProximityPath, kLightPath}) {
      std::string content;
      if (!phone.read_file(p, &content)) phone.write_file(p, "");
    }
    {
      std::lock_guard<std::mutex> lock(accel_mutex_);
      accel_ = {0, 0, kOneG};
      sampling_ = true;
      phone_ = &phone;
      record_base_ = record_size(phone);
    }
    sampler_ = std::thread([this] { sample_accelerometer(); });
  }

  void detach(Phone&) override {
    {
      std::lock_guard<std::mutex> lock(accel_mutex_);
      sampling_ = false;
    }
    wake_sampler();
    if (sampler_.joinable()) sampler_.join();
  }

  // Readers of an ended program are dropped (those of a program that ended
  // unnoticed go at the next event, whose send finds them gone).
  // Sensors it armed are off again.
  void program_stopped(Phone& phone) override {
    fresh_start();
    {
      std::lock_guard<std::mutex> lock(accel_mutex_);
      record_base_ = record_size(phone);
    }
    wake_sampler();
  }

  void add_commands(std::vector<Command>& c) override {
    c.push_back({"tap", "tap X Y", [this](Script&, const auto& a, std::string* e) {
                   std::lock_guard<std::mutex> lock(touch_mutex_);
                   int rx, ry;
                   if (a.size() != 3) return usage("tap X Y", e);
                   if (!touch_.check_point(a, &rx, &ry, e)) return false;
                   if (touch_.is_down()) {
                     *e = "a finger is down: touch-up first";
                     return false;
                   }
                   std::vector<struct input_event> f = touch_.down(rx, ry);
                   std::vector<struct input_event> u = touch_.up();
                   f.insert(f.end(), u.begin(), u.end());
                   return touch_dev_.send(f, e);
                 }});
    c.push_back({"touch-down", "touch-down X Y", [this](Script&, const auto& a, std::string* e) {
                   std::lock_guard<std::mutex> lock(touch_mutex_);
                   int rx, ry;
                   if (a.size() != 3) return usage("touch-down X Y", e);
                   if (!touch_.check_point(a, &rx, &ry, e)) return false;
                   if (touch_.is_down()) {
                     *e = "a finger is already down";
                     return false;
                   }
                   return touch_dev_.send(touch_.down(rx, ry), e);
                 }});
    c.push_back({"touch-move", "touch-move X Y", [this](Script&, const auto& a, std::string* e) {
                   std::lock_guard<std::mutex> lock(touch_mutex_);
                   int rx, ry;
                   if (a.size() != 3) return usage("touch-move X Y", e);
                   if (!touch_.check_point(a, &rx, &ry, e)) return false;
                   if (!touch_.is_down()) {
                     *e = "no finger is down: touch-down first";
                     return false;
                   }
                   return touch_dev_.send(touch_.move(rx, ry), e);
                 }});
    c.push_back({"touch-up", "touch-up", [this](Script&, const auto& a, std::string* e) {
                   std::lock_guard<std::mutex> lock(touch_mutex_);
                   if (a.size() != 1) return usage("touch-up", e);
                   if (!touch_.is_down()) {
                     *e = "no finger is down";
                     return false;
                   }
                   return touch_dev_.send(touch_.up(), e);
                 }});
    c.push_back({"key", "key CODE|NAME", [this](Script&, const auto& a, std::string* e) {
                   int code;
                   if (a.size() != 2) return usage("key CODE|NAME", e);
                   if (!parse_key(a[1], &code, e)) return false;
                   return keypad_.send({make_event(EV_KEY, code, 1), make_event(EV_SYN, SYN_REPORT, 0),
                                        make_event(EV_KEY, code, 0), make_event(EV_SYN, SYN_REPORT, 0)},
                                       e);
                 }});
    c.push_back({"key-hold", "key-hold CODE|NAME N", [this](Script&, const auto& a, std::string* e) {
                   int code;
                   long n;
                   if (a.size() != 3) return usage("key-hold CODE|NAME N", e);
                   if (!parse_key(a[1], &code, e)) return false;
                   if (!Script::parse_int(a[2], &n) || n < 0 || n > 10000) {
                     *e = "N is the number of auto-repeat events, 0..10000";
                     return false;
                   }
                   std::vector<struct input_event> f = {make_event(EV_KEY, code, 1),
                                                        make_event(EV_SYN, SYN_REPORT, 0)};
                   for (long i = 0; i < n; i++) {
                     f.push_back(make_event(EV_KEY, code, 2));
                     f.push_back(make_event(EV_SYN, SYN_REPORT, 0));
                   }
                   f.push_back(make_event(EV_KEY, code, 0));
                   f.push_back(make_event(EV_SYN, SYN_REPORT, 0));
                   return keypad_.send(f, e);
                 }});
    // PATH's faults from now on (replacing those it had); the program's side
    // reads them at each open or query (has_fault).
    c.push_back({"input-fault", "input-fault PATH FAULT...|none", [](Script& s, const auto& a, std::string* e) {
                   static const char* const kFaults[] = {"open", "abs-mt-x", "abs-mt-y", "nonblock"};
                   if (a.size() < 3 || a[1].rfind("/dev/input/event", 0) != 0)
                     return usage("input-fault /dev/input/eventN FAULT...|none (FAULT: open, abs-mt-x, "
                                  "abs-mt-y, nonblock)",
                                  e);
                   std::string kept, text;
                   if (s.phone().read_file(kInputFaults, &text)) {
                     std::istringstream lines(text);
                     for (std::string line; std::getline(lines, line);)
                       if (line.rfind(a[1] + " ", 0) != 0) kept += line + "\n";
                   }
                   for (size_t i = 2; i < a.size(); i++) {
                     if (a[i] == "none") continue;
                     if (std::find(std::begin(kFaults), std::end(kFaults), a[i]) == std::end(kFaults)) {
                       *e = "unknown fault \"" + a[i] + "\" (open, abs-mt-x, abs-mt-y, nonblock)";
                       return false;
                     }
                     kept += a[1] + " " + a[i] + "\n";
                   }
                   if (!s.phone().write_file(kInputFaults, kept)) {
                     *e = std::string("cannot write ") + kInputFaults;
                     return false;
                   }
                   return true;
                 }});
    c.push_back({"trackball", "trackball DY", [this](Script&, const auto& a, std::string* e) {
                   long dy;
                   if (a.size() != 2) return usage("trackball DY", e);
                   if (!Script::parse_int(a[1], &dy) || dy < -1000000 || dy > 1000000) {
                     *e = "DY is a whole number of trackball steps";
                     return false;
                   }
                   return trackball_.send(
                       {make_event(EV_REL, REL_Y, static_cast<int>(dy)), make_event(EV_SYN, SYN_REPORT, 0)},
                       e);
                 }});
    c.push_back({"accel", "accel X Y Z", [this](Script& s, const auto& a, std::string* e) {
                   std::array<int, 3> v;
                   if (a.size() != 4) return usage("accel X Y Z", e);
                   for (int i = 0; i < 3; i++) {
                     long n;
                     if (!Script::parse_int(a[i + 1], &n) || n < INT32_MIN || n > INT32_MAX) {
                       *e = "X, Y and Z are whole accelerometer counts (1024 a g)";
                       return false;
                     }
                     v[i] = static_cast<int>(n);
                   }
                   {
                     std::lock_guard<std::mutex> lock(accel_mutex_);
                     accel_ = v;
                   }
                   note_reading(s.phone(), kAccelReading,
                                std::to_string(v[0]) + " " + std::to_string(v[1]) + " " + std::to_string(v[2]));
                   return accel_dev_.send(accel_frame(v), e);  // at once, then every period
                 }});
    c.push_back({"light", "light LUX", [this](Script& s, const auto& a, std::string* e) {
                   long v;
                   if (a.size() != 2 || !Script::parse_int(a[1], &v) || v < INT32_MIN || v > INT32_MAX)
                     return usage("light LUX", e);
                   note_reading(s.phone(), kLightReading, std::to_string(v));
                   return light_dev_.send(
                       {make_event(EV_ABS, ABS_MISC, static_cast<int>(v)), make_event(EV_SYN, SYN_REPORT, 0)},
                       e);
                 }});
    c.push_back(
        {"proximity", "proximity VALUE", [this](Script& s, const auto& a, std::string* e) {
           long v;
           if (a.size() != 2 || !Script::parse_int(a[1], &v) || v < INT32_MIN || v > INT32_MAX)
             return usage("proximity VALUE", e);
           note_reading(s.phone(), kProximityReading, std::to_string(v));
           return proximity_dev_.send(
               {make_event(EV_ABS, ABS_DISTANCE, static_cast<int>(v)), make_event(EV_SYN, SYN_REPORT, 0)}, e);
         }});
    c.push_back({"finger", "finger N down|move X Y | finger N y Y | finger N up",
                 [this](Script&, const auto& a, std::string* e) {
                   std::lock_guard<std::mutex> lock(touch_mutex_);
                   const char* u = "finger N down|move X Y | finger N y Y | finger N up";
                   long n;
                   if (a.size() < 3 || !Script::parse_int(a[1], &n) || n < 0 || n >= kFingers) {
                     *e = std::string("usage: ") + u + " (N is 0.." + std::to_string(kFingers - 1) + ")";
                     return false;
                   }
                   int f = static_cast<int>(n);
                   const std::string& what = a[2];
                   if (what == "up") {
                     if (a.size() != 3) return usage(u, e);
                     if (!touch_.is_down(f)) return not_down(f, e);
                     return touch_dev_.send(touch_.up(f), e);
                   }
                   if (what == "y") {
                     if (a.size() != 4) return usage(u, e);
                     if (!touch_.is_down(f)) return not_down(f, e);
                     int unused, py;
                     if (!touch_.check_pixels("0", a[3], &unused, &py, e)) return false;
                     return touch_dev_.send(touch_.move(f, touch_.x_of(f), touch_.raw_y(py), true), e);
                   }
                   if ((what != "down" && what != "move") || a.size() != 5) return usage(u, e);
                   int rx, ry;
                   if (!touch_.check_point(a[3], a[4], &rx, &ry, e)) return false;
                   if (what == "down") {
                     if (touch_.is_down(f)) {
                       *e = "finger " + a[1] + " is already down";
                       return false;
                     }
                     return touch_dev_.send(touch_.down(f, rx, ry), e);
                   }
                   if (!touch_.is_down(f)) return not_down(f, e);
                   return touch_dev_.send(touch_.move(f, rx, ry), e);
                 }});
    c.push_back(
        {"swipe", "swipe X1 Y1 X2 Y2 STEPS [MS [FINGER]]", [this](Script&, const auto& a, std::string* e) {
           const char* u = "swipe X1 Y1 X2 Y2 STEPS [MS [FINGER]]";
           if (a.size() < 6 || a.size() > 8) return usage(u, e);
           int x1, y1, x2, y2;
           long steps, ms = 10, finger = 0;
           {
             std::lock_guard<std::mutex> lock(touch_mutex_);
             if (!touch_.check_pixels(a[1], a[2], &x1, &y1, e) ||
                 !touch_.check_pixels(a[3], a[4], &x2, &y2, e))
               return false;
           }
           if (!Script::parse_int(a[5], &steps) || steps < 1 || steps > 10000) {
             *e = "STEPS is 1..10000";
             return false;
           }
           if (a.size() >= 7 && (!Script::parse_int(a[6], &ms) || ms < 0 || ms > 10000)) {
             *e = "MS is the pause after each step, 0..10000";
             return false;
           }
           if (a.size() == 8 && (!Script::parse_int(a[7], &finger) || finger < 0 || finger >= kFingers)) {
             *e = "FINGER is 0.." + std::to_string(kFingers - 1);
             return false;
           }
           int f = static_cast<int>(finger);
           bool was_down;
           {
             std::lock_guard<std::mutex> lock(touch_mutex_);
             was_down = touch_.is_down(f);
             std::vector<struct input_event> start = was_down
                                                         ? touch_.move(f, touch_.raw_x(x1), touch_.raw_y(y1))
                                                         : touch_.down(f, touch_.raw_x(x1), touch_.raw_y(y1));
             if (!start.empty() && !touch_dev_.send(start, e)) return false;
           }
           for (long i = 1; i <= steps; i++) {
             if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
             int px = static_cast<int>(x1 + (x2 - x1) * i / steps);
             int py = static_cast<int>(y1 + (y2 - y1) * i / steps);
             std::lock_guard<std::mutex> lock(touch_mutex_);
             if (!touch_.is_down(f)) {
               *e = "finger " + std::to_string(f) + " was lifted during the swipe";
               return false;
             }
             std::vector<struct input_event> m = touch_.move(f, touch_.raw_x(px), touch_.raw_y(py));
             if (!m.empty() && !touch_dev_.send(m, e)) return false;
           }
           if (was_down) return true;  // the stroke goes on
           std::lock_guard<std::mutex> lock(touch_mutex_);
           return !touch_.is_down(f) || touch_dev_.send(touch_.up(f), e);
         }});
    c.push_back(
        {"expect-opens", "expect-opens PATH N [TIMEOUT_MS]", [this](Script&, const auto& a, std::string* e) {
           const char* u = "expect-opens PATH N [TIMEOUT_MS]";
           long want, timeout = 5000;
           if (a.size() < 3 || a.size() > 4 || !Script::parse_int(a[2], &want) || want < 0 ||
               (a.size() == 4 && (!Script::parse_int(a[3], &timeout) || timeout < 0)))
             return usage(u, e);
           EventDevice* dev = device_at(a[1]);
           if (dev == nullptr) {
             *e = a[1] + " is not one of the input devices /dev/input/event0 .. event5";
             return false;
           }
           auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout);
           for (;;) {
             int n = dev->open_count();
             if (n == want) return true;
             if (std::chrono::steady_clock::now() >= deadline) {
               *e = "the program holds " + a[1] + " open " + std::to_string(n) + " times, not " +
                    std::to_string(want);
               return false;
             }
             std::this_thread::sleep_for(std::chrono::milliseconds(20));
           }
         }});
  }

 private:
  static bool usage(const char* u, std::string* e) {
    *e = std::string("usage: ") + u;
    return false;
  }
  static bool not_down(int f, std::string* e) {
    *e = "finger " + std::to_string(f) + " is not down";
    return false;
  }

  EventDevice* device_at(const std::string& path) {
    const std::pair<const char*, EventDevice*> devices[] = {
        {kTouchPath, &touch_dev_}, {kKeypadPath, &keypad_},           {kTrackballPath, &trackball_},
        {kAccelPath, &accel_dev_}, {kProximityPath, &proximity_dev_}, {kLightPath, &light_dev_},
    };
    for (const auto& [p, dev] : devices) {
      if (path == p) return dev;
    }
    return nullptr;
  }

  void fresh_start() {
    {
      std::lock_guard<std::mutex> lock(touch_mutex_);
      touch_.reset();
    }
    touch_dev_.reset();
    keypad_.reset();
    trackball_.reset();
    accel_dev_.reset();
    proximity_dev_.reset();
    light_dev_.reset();
  }

  static size_t record_size(Phone& phone) {
    std::string text;
    return phone.read_file(kCallRecord, &text) ? text.size() : 0;
  }

  // Whether the program's last call for the accelerometer to the sensors
  // module (since the program started) switched it on.
  static bool accelerometer_armed(const std::string& record, size_t from) {
    static const std::string on = "activate " + std::to_string(kAccelerometerHandle) + " 1";
    static const std::string off = "activate " + std::to_string(kAccelerometerHandle) + " 0";
    bool armed = false;
    size_t pos = from;
    for (size_t end; pos < record.size() && (end = record.find('\n', pos)) != std::string::npos;
         pos = end + 1) {
      std::string line = record.substr(pos, end - pos);
      if (line == on) armed = true;
      if (line == off || line == "close") armed = false;
    }
    return armed;
  }

  // The accelerometer's driver: while the sensors module has it switched on,
  // the three axes every period, whether or not they changed. While it is off
  // the thread sleeps until the module records a call (inotify on the
  // record's folder) or the phone wakes it (the eventfd), so that an idle
  // phone costs no wake-ups.
  void sample_accelerometer() {
    int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    const std::string record_name = std::filesystem::path(kCallRecord).filename().string();
    if (watch >= 0 && phone_ != nullptr) {
      std::string dir = std::filesystem::path(phone_->tree_path(kCallRecord)).parent_path().string();
      if (inotify_add_watch(watch, dir.c_str(), IN_CLOSE_WRITE | IN_MODIFY | IN_CREATE | IN_MOVED_TO) < 0) {
        close(watch);
        watch = -1;
      }
    }
    std::unique_lock<std::mutex> lock(accel_mutex_);
    while (sampling_) {
      std::array<int, 3> v = accel_;
      Phone* phone = phone_;
      size_t base = record_base_;
      lock.unlock();
      std::string record, error;
      bool armed = phone->read_file(kCallRecord, &record) && accelerometer_armed(record, base);
      if (armed) accel_dev_.send(accel_frame(v), &error);
      if (armed || watch < 0) {
        lock.lock();
        accel_cv_.wait_for(lock, std::chrono::milliseconds(kAccelPeriodMs), [this] { return !sampling_; });
        continue;
      }
      wait_for_call(watch, record_name);
      lock.lock();
    }
    if (watch >= 0) close(watch);
  }

  // Sleeps until the record file changes or accel_wake_ is written.
  void wait_for_call(int watch, const std::string& record_name) {
    struct pollfd pfd[2] = {{watch, POLLIN, 0}, {accel_wake_, POLLIN, 0}};
    for (;;) {
      if (poll(pfd, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (pfd[1].revents) {
        uint64_t n;
        (void)!::read(accel_wake_, &n, sizeof n);
        return;
      }
      alignas(struct inotify_event) char buf[4096];
      bool ours = false;
      ssize_t n;
      while ((n = ::read(watch, buf, sizeof buf)) > 0) {
        for (char* p = buf; p < buf + n;) {
          auto* ev = reinterpret_cast<struct inotify_event*>(p);
          if (ev->len > 0 && record_name == ev->name) ours = true;
          if (ev->mask & IN_Q_OVERFLOW) ours = true;
          p += sizeof(struct inotify_event) + ev->len;
        }
      }
      if (ours) return;
    }
  }

  void wake_sampler() {
    uint64_t one = 1;
    if (accel_wake_ >= 0) (void)!::write(accel_wake_, &one, sizeof one);
    accel_cv_.notify_all();
  }

  static std::vector<struct input_event> accel_frame(const std::array<int, 3>& v) {
    return {make_event(EV_ABS, ABS_X, v[0]), make_event(EV_ABS, ABS_Y, v[1]), make_event(EV_ABS, ABS_Z, v[2]),
            make_event(EV_SYN, SYN_REPORT, 0)};
  }

  std::mutex touch_mutex_;  // commands may come from the control socket too
  TouchPanel touch_;
  EventDevice touch_dev_, keypad_, trackball_;
  EventDevice accel_dev_, proximity_dev_, light_dev_;
  std::mutex accel_mutex_;  // accel_ and sampling_
  std::condition_variable accel_cv_;
  std::array<int, 3> accel_ = {0, 0, kOneG};
  bool sampling_ = false;
  Phone* phone_ = nullptr;
  size_t record_base_ = 0;  // where the running program's calls begin in the record
  std::thread sampler_;
  int accel_wake_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);  // wakes the sampler while it is off
};

const bool registered = register_module(std::make_unique<InputDevices>());

// The sensor reading a file of the tree notes (missing: the phone's first
// one), as whole numbers.
bool reading_of(Phone& phone, const char* path, std::vector<long> first, std::vector<long>* out) {
  std::string text;
  if (!phone.read_file(path, &text)) {
    *out = std::move(first);
    return true;
  }
  out->clear();
  std::istringstream in(text);
  for (long v; in >> v;) out->push_back(v);
  return out->size() == first.size();
}

// A sensor's control whose choices are its command lines ("accel 0 1024 0"):
// the choice the phone is in is the one whose numbers the reading noted now
// holds; -1 for any other.
StateControl sensor_row(const char* id, const char* label, std::vector<StateChoice> choices, const char* path,
                        std::vector<long> first) {
  std::vector<std::vector<long>> presets;
  for (const StateChoice& c : choices) {
    std::istringstream in(c.commands);
    std::string command;
    in >> command;
    std::vector<long> values;
    for (long v; in >> v;) values.push_back(v);
    presets.push_back(std::move(values));
  }
  auto current = [path, first, presets](Phone& p) {
    std::vector<long> now;
    if (!reading_of(p, path, first, &now)) return -1;
    for (size_t i = 0; i < presets.size(); i++) {
      if (presets[i] == now) return static_cast<int>(i);
    }
    return -1;
  };
  return {id, "Sensors", label, std::move(choices), current};
}

std::function<bool(Phone&, std::vector<long>*)> reading_values(const char* path, std::vector<long> first) {
  return [path, first](Phone& p, std::vector<long>* out) { return reading_of(p, path, first, out); };
}

std::vector<StateControl> state_rows() {
  return {
      sensor_row("accel", "Accelerometer",
                 {{"lying flat", "accel 0 0 1024"},
                  {"upright", "accel 0 1024 0"},
                  {"on its side", "accel 1024 0 0"},
                  {"face down", "accel 0 0 -1024"}},
                 kAccelReading, {0, 0, kOneG}),
      sensor_row("light", "Light",
                 {{"room (120 lux)", "light 120"}, {"dark (0 lux)", "light 0"}, {"bright (1000 lux)", "light 1000"}},
                 kLightReading, {120}),
      sensor_row("proximity", "Proximity", {{"far", "proximity 1"}, {"near", "proximity 0"}}, kProximityReading,
                 {1}),
  };
}
const bool rows = add_state_controls(100, state_rows());

std::vector<ValueControl> value_rows() {
  return {
      {"accel-xyz",
       "Sensors",
       "Accelerometer X, Y, Z",
       "accel {0} {1} {2}",
       {{"X", -2048, 2048, 16, 0}, {"Y", -2048, 2048, 16, 0}, {"Z", -2048, 2048, 16, 1024}},
       reading_values(kAccelReading, {0, 0, kOneG})},
      {"light-lux", "Sensors", "Light (lux)", "light {0}", {{"lux", 0, 10000, 10, 120}},
       reading_values(kLightReading, {120})},
      {"proximity-distance",
       "Sensors",
       "Proximity (0 near, 1 far)",
       "proximity {0}",
       {{"distance", 0, 1, 1, 1}},
       reading_values(kProximityReading, {1})},
  };
}
const bool values = add_value_controls(100, value_rows());

}  // namespace

bool input_config_whole_reports(const std::string& config) {
  return parse_input_config(config).whole_reports;
}

}  // namespace sim
