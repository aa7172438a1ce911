// The guest side of the device-build test in a virtual machine.
//
// Runs inside the VM, started by its /init once the framebuffer and the input
// modules are loaded:
//
//   hil-guest fb-mode BPP           set /dev/fb0 to 720x1280, two pages, BPP bits
//   hil-guest run SCRIPT OUTDIR [--after-reboot]
//                                   create the phone's input devices through
//                                   uinput, start /system/bin/factorytest as the
//                                   phone's init would, and run SCRIPT against
//                                   it (on the boot after a reboot: the part
//                                   after its "after-reboot" line)
//
// The result of a run is OUTDIR/status: "pass", "fail: LINE: WHY", or
// "reboot-pending" from an expect-reboot until the boot after the reboot
// finishes the script. The program's log (its standard error, where the Android log library
// writes off Android) goes to OUTDIR/factorytest.log, screenshots and copied
// files into OUTDIR.
//
// Script commands (one a line, '#' comments, "quoted tokens"; times in ms):
//   wait-log TEXT [TIMEOUT]     a "FACTORY" line containing TEXT appears after the
//                               line the previous wait-log matched
//   key NAME|CODE               press and release a key of the keys device
//   tap X Y                     touch and lift at screen pixel (X, Y), slot protocol
//   wait-stable [QUIET] [TIMEOUT]  no pan, no log line, no pixel change for QUIET
//   screenshot FILE             PNG of the page shown, decoded with the
//                               framebuffer's own channel layout
//   expect-pixel X Y R G B      the page shown has that colour at (X, Y)
//   expect-color-in X Y W H R G B  some pixel of the rectangle has that colour
//   wait-color-in X Y W H R G B [TIMEOUT]  ... until it has (default 10000)
//   expect-result pcba|phone ID VALUE  byte 3 of slot ID of the result file
//   expect-size PATH BYTES      the file holds that many bytes
//   expect-text PATH TEXT       the file holds TEXT (escapes \n \t \0 \\)
//   copy PATH                   copy a guest file into OUTDIR
//   expect-reboot [TIMEOUT]     from here on the program is to reboot the
//                               machine, at the latest TIMEOUT after the
//                               last line before "after-reboot" (default 30000)
//   after-reboot                what follows runs on the next boot, against the
//                               program started again
#include <fcntl.h>
#include <linux/fb.h>
#include <linux/input.h>
#include <linux/uinput.h>
#include <png.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int kWidth = 720;
constexpr int kHeight = 1280;
constexpr const char* kFbDevice = "/dev/graphics/fb0";
constexpr const char* kProgram = "/system/bin/factorytest";
// The phone's touch panel and keys, with the names the board's PCBA.conf uses.
constexpr const char* kTouchName = "zelvane-touch";
constexpr const char* kKeysName = "zelvane-keypad";
constexpr int kTouchXMax = 5119;
constexpr int kTouchYMax = 8191;
constexpr int kTouchSlots = 10;

using Clock = std::chrono::steady_clock;

long long now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch()).count();
}

void sleep_ms(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

std::string errno_text() { return strerror(errno); }

// ------------------------------------------------------------ framebuffer --

bool set_fb_mode(int bpp) {
  int fd = open("/dev/fb0", O_RDWR | O_CLOEXEC);
  if (fd < 0) {
    perror("hil-guest: /dev/fb0");
    return false;
  }
  fb_var_screeninfo v{};
  bool ok = ioctl(fd, FBIOGET_VSCREENINFO, &v) == 0;
  if (ok) {
    v.xres = v.xres_virtual = kWidth;
    v.yres = kHeight;
    v.yres_virtual = 2 * kHeight;
    v.xoffset = v.yoffset = 0;
    v.bits_per_pixel = static_cast<uint32_t>(bpp);
    v.activate = FB_ACTIVATE_NOW;
    ok = ioctl(fd, FBIOPUT_VSCREENINFO, &v) == 0 && ioctl(fd, FBIOGET_VSCREENINFO, &v) == 0 &&
         v.xres == kWidth && v.yres == kHeight && v.bits_per_pixel == static_cast<uint32_t>(bpp);
  }
  if (!ok) perror("hil-guest: cannot set the framebuffer mode");
  close(fd);
  return ok;
}

// The page shown, read through the device: the pan offset and the channel
// layout come from the driver, as a display controller would scan it out.
class Screen {
 public:
  bool open_device(std::string* why) {
    fd_ = open(kFbDevice, O_RDONLY | O_CLOEXEC);
    fb_fix_screeninfo f{};
    if (fd_ < 0 || ioctl(fd_, FBIOGET_FSCREENINFO, &f) != 0) {
      *why = std::string(kFbDevice) + ": " + errno_text();
      return false;
    }
    len_ = f.smem_len;
    stride_ = f.line_length;
    void* m = mmap(nullptr, len_, PROT_READ, MAP_SHARED, fd_, 0);
    if (m == MAP_FAILED) {
      *why = "mmap of the framebuffer: " + errno_text();
      return false;
    }
    map_ = static_cast<const uint8_t*>(m);
    return refresh(why);
  }

  // Reads the pan offset and the layout again.
  bool refresh(std::string* why) {
    if (ioctl(fd_, FBIOGET_VSCREENINFO, &var_) != 0) {
      *why = "FBIOGET_VSCREENINFO: " + errno_text();
      return false;
    }
    bytes_ = var_.bits_per_pixel / 8;
    if ((bytes_ != 2 && bytes_ != 4) || size_t{stride_} * (var_.yoffset + var_.yres) > len_) {
      *why = "unexpected framebuffer layout";
      return false;
    }
    return true;
  }

  uint32_t yoffset() const { return var_.yoffset; }
  int width() const { return static_cast<int>(var_.xres); }
  int height() const { return static_cast<int>(var_.yres); }

  void pixel(int x, int y, uint8_t rgb[3]) const {
    const uint8_t* p =
        map_ + size_t{stride_} * (var_.yoffset + static_cast<uint32_t>(y)) + static_cast<size_t>(x) * bytes_;
    uint32_t v = 0;
    memcpy(&v, p, bytes_);  // little-endian guest
    rgb[0] = channel(v, var_.red);
    rgb[1] = channel(v, var_.green);
    rgb[2] = channel(v, var_.blue);
  }

  uint64_t hash() const {
    uint64_t h = 1469598103934665603ull;
    const uint8_t* row = map_ + size_t{stride_} * var_.yoffset;
    for (uint32_t y = 0; y < var_.yres; ++y, row += stride_) {
      for (size_t i = 0; i + 8 <= size_t{var_.xres} * bytes_; i += 8) {
        uint64_t w;
        memcpy(&w, row + i, 8);
        h = (h ^ w) * 1099511628211ull;
      }
    }
    return h ^ var_.yoffset;
  }

  bool write_png(const std::string& path, std::string* why) const {
    FILE* f = fopen(path.c_str(), "wbe");
    if (f == nullptr) {
      *why = path + ": " + errno_text();
      return false;
    }
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    // The page is decoded at once, before the slow encoding, so that the
    // picture is one frame even when the program moves on meanwhile.
    const size_t row_bytes = static_cast<size_t>(width()) * 3;
    std::vector<uint8_t> rgb(row_bytes * static_cast<size_t>(height()));
    for (int y = 0; y < height(); ++y)
      for (int x = 0; x < width(); ++x)
        pixel(x, y, &rgb[static_cast<size_t>(y) * row_bytes + static_cast<size_t>(x) * 3]);
    bool ok = png != nullptr && info != nullptr;
    if (ok && setjmp(png_jmpbuf(png)) == 0) {
      png_init_io(png, f);
      png_set_IHDR(png, info, var_.xres, var_.yres, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                   PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
      png_write_info(png, info);
      for (int y = 0; y < height(); ++y) png_write_row(png, &rgb[static_cast<size_t>(y) * row_bytes]);
      png_write_end(png, nullptr);
    } else {
      ok = false;
    }
    png_destroy_write_struct(&png, &info);
    if (fclose(f) != 0) ok = false;
    if (!ok) *why = "cannot write " + path;
    return ok;
  }

 private:
  static uint8_t channel(uint32_t v, const fb_bitfield& b) {
    if (b.length == 0 || b.length > 8) return 0;
    uint32_t c = (v >> b.offset) & ((1u << b.length) - 1);
    // Widened by bit replication, so that full intensity stays 255.
    uint32_t out = c << (8 - b.length);
    for (uint32_t shift = b.length; shift < 8; shift += b.length) out |= (c << (8 - b.length)) >> shift;
    return static_cast<uint8_t>(out);
  }

  int fd_ = -1;
  const uint8_t* map_ = nullptr;
  size_t len_ = 0;
  uint32_t stride_ = 0;
  uint32_t bytes_ = 4;
  fb_var_screeninfo var_{};
};

// ------------------------------------------------------------------ input --

bool emit(int fd, int type, int code, int value) {
  input_event ev{};
  ev.type = static_cast<__u16>(type);
  ev.code = static_cast<__u16>(code);
  ev.value = value;
  return write(fd, &ev, sizeof ev) == static_cast<ssize_t>(sizeof ev);
}

const std::map<std::string, int>& key_names() {
  static const std::map<std::string, int> names = {
      {"power", KEY_POWER}, {"volumeup", KEY_VOLUMEUP}, {"volumedown", KEY_VOLUMEDOWN}, {"back", KEY_BACK},
      {"home", KEY_HOME},   {"menu", KEY_MENU},         {"camera", KEY_CAMERA}};
  return names;
}

// Waits until the event node of a uinput device exists; its path, or "".
std::string event_node(int fd) {
  char sysname[64] = {};
  if (ioctl(fd, UI_GET_SYSNAME(sizeof sysname - 1), sysname) < 0) return "";
  std::string dir = std::string("/sys/class/input/") + sysname;
  for (int i = 0; i < 200; ++i) {
    for (int n = 0; n < 64; ++n) {
      std::string ev = "event" + std::to_string(n);
      struct stat st;
      if (stat((dir + "/" + ev).c_str(), &st) == 0 && stat(("/dev/input/" + ev).c_str(), &st) == 0)
        return "/dev/input/" + ev;
    }
    sleep_ms(10);
  }
  return "";
}

int create_device(const char* name, const std::vector<int>& keys, const std::vector<input_absinfo>& abs_info,
                  const std::vector<int>& abs_codes, std::string* node) {
  int fd = open("/dev/uinput", O_WRONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  bool ok = ioctl(fd, UI_SET_EVBIT, EV_KEY) == 0 && ioctl(fd, UI_SET_EVBIT, EV_SYN) == 0;
  for (int k : keys) ok = ok && ioctl(fd, UI_SET_KEYBIT, k) == 0;
  if (!abs_codes.empty()) {
    ok = ok && ioctl(fd, UI_SET_EVBIT, EV_ABS) == 0 && ioctl(fd, UI_SET_PROPBIT, INPUT_PROP_DIRECT) == 0;
    for (size_t i = 0; i < abs_codes.size(); ++i) {
      uinput_abs_setup a{};
      a.code = static_cast<__u16>(abs_codes[i]);
      a.absinfo = abs_info[i];
      ok = ok && ioctl(fd, UI_SET_ABSBIT, abs_codes[i]) == 0 && ioctl(fd, UI_ABS_SETUP, &a) == 0;
    }
  }
  uinput_setup us{};
  us.id.bustype = BUS_VIRTUAL;
  us.id.vendor = 0x1;
  us.id.product = abs_codes.empty() ? 0x2 : 0x1;
  snprintf(us.name, sizeof us.name, "%s", name);
  ok = ok && ioctl(fd, UI_DEV_SETUP, &us) == 0 && ioctl(fd, UI_DEV_CREATE) == 0;
  if (ok) *node = event_node(fd);
  if (!ok || node->empty()) {
    close(fd);
    return -1;
  }
  return fd;
}

// Screen pixel to the smallest raw value the program scales back to it
// (raw * size / max, as the program divides).
int to_raw(int p, int size, int max) {
  long long raw = (static_cast<long long>(p) * max + size - 1) / size;
  while (raw > 0 && raw * size / max > p) raw--;
  while (raw < max && raw * size / max < p) raw++;
  return static_cast<int>(raw);
}

// The kernel's own event record against this build's struct input_event
// (16 bytes on a 32-bit build, 24 on a 64-bit one): a key press and its
// report written into the uinput device come back from its event node, read
// as this build's records. Done before the program starts, so that it never
// sees the key. "" when they agree, else what differs.
std::string check_event_size(int uinput_fd, const std::string& node) {
  int fd = open(node.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return node + ": " + errno_text();
  if (!emit(uinput_fd, EV_KEY, KEY_MENU, 1) || !emit(uinput_fd, EV_SYN, SYN_REPORT, 0) ||
      !emit(uinput_fd, EV_KEY, KEY_MENU, 0) || !emit(uinput_fd, EV_SYN, SYN_REPORT, 0)) {
    close(fd);
    return "uinput write: " + errno_text();
  }
  input_event ev[4] = {};
  ssize_t n = -1;
  for (int i = 0; i < 100 && n < 0; ++i) {
    n = read(fd, ev, sizeof ev);
    if (n < 0) sleep_ms(10);
  }
  close(fd);
  if (n != static_cast<ssize_t>(sizeof ev))
    return "read " + std::to_string(n) + " bytes for 4 events of " + std::to_string(sizeof ev[0]);
  if (ev[0].type != EV_KEY || ev[0].code != KEY_MENU || ev[0].value != 1 || ev[1].type != EV_SYN ||
      ev[2].type != EV_KEY || ev[2].value != 0 || ev[3].type != EV_SYN)
    return "the events read back are not the ones written";
  return "";
}

// ------------------------------------------------------------- the program --

class Program {
 public:
  bool start(const std::string& log_path, std::string* why) {
    log_ = fopen(log_path.c_str(), "we");
    int p[2];
    if (log_ == nullptr || pipe2(p, O_CLOEXEC) != 0) {
      *why = "log: " + errno_text();
      return false;
    }
    pid_ = fork();
    if (pid_ < 0) {
      *why = "fork: " + errno_text();
      return false;
    }
    if (pid_ == 0) {
      // As the phone's init starts a service: own session, root folder,
      // standard input on /dev/null, a plain environment.
      setsid();
      if (chdir("/") != 0) _exit(126);
      int null_fd = open("/dev/null", O_RDONLY);
      dup2(null_fd, 0);
      dup2(p[1], 1);
      dup2(p[1], 2);
      const char* argv[] = {kProgram, nullptr};
      const char* envp[] = {"PATH=/sbin:/system/bin:/bin", "ANDROID_ROOT=/system", "ANDROID_DATA=/data",
                            nullptr};
      execve(kProgram, const_cast<char**>(argv), const_cast<char**>(envp));
      _exit(127);
    }
    close(p[1]);
    reader_ = std::thread([this, fd = p[0]] { read_log(fd); });
    reader_.detach();
    return true;
  }

  // Index of the first line after `from` that holds text, or -1.
  long find(const std::string& text, long from) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (long i = from; i < static_cast<long>(lines_.size()); ++i) {
      if (lines_[static_cast<size_t>(i)].find("FACTORY") != std::string::npos &&
          lines_[static_cast<size_t>(i)].find(text) != std::string::npos)
        return i;
    }
    return -1;
  }
  long line_count() {
    std::lock_guard<std::mutex> lock(mutex_);
    return static_cast<long>(lines_.size());
  }
  // Still running?
  bool alive(int* status) {
    if (pid_ <= 0) return false;
    return waitpid(pid_, status, WNOHANG) == 0;
  }

 private:
  void read_log(int fd) {
    std::string part;
    char buf[4096];
    for (;;) {
      ssize_t n = read(fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      fwrite(buf, 1, static_cast<size_t>(n), log_);
      fflush(log_);
      part.append(buf, static_cast<size_t>(n));
      size_t nl;
      std::lock_guard<std::mutex> lock(mutex_);
      while ((nl = part.find('\n')) != std::string::npos) {
        lines_.push_back(part.substr(0, nl));
        part.erase(0, nl + 1);
      }
    }
    close(fd);
  }

  pid_t pid_ = -1;
  FILE* log_ = nullptr;
  std::thread reader_;
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

// ----------------------------------------------------------------- script --

std::vector<std::string> split(const std::string& line) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    if (i >= line.size() || line[i] == '#') break;
    std::string tok;
    if (line[i] == '"') {
      for (++i; i < line.size() && line[i] != '"'; ++i) {
        // \" is a quote; other escapes are left to the commands that take TEXT.
        if (line[i] == '\\' && i + 1 < line.size() && line[i + 1] == '"') ++i;
        tok += line[i];
      }
      ++i;
    } else {
      while (i < line.size() && line[i] != ' ' && line[i] != '\t') tok += line[i++];
    }
    out.push_back(tok);
  }
  return out;
}

// \n, \t, \0 and \\ in a TEXT argument.
std::string unescape(const std::string& t) {
  std::string out;
  for (size_t i = 0; i < t.size(); ++i) {
    if (t[i] != '\\' || i + 1 == t.size()) {
      out += t[i];
      continue;
    }
    char e = t[++i];
    out += e == 'n' ? '\n' : e == 't' ? '\t' : e == '0' ? '\0' : e;
  }
  return out;
}

bool to_long(const std::string& s, long* v) {
  if (s.empty()) return false;
  char* end = nullptr;
  errno = 0;
  *v = strtol(s.c_str(), &end, 0);
  return errno == 0 && *end == '\0';
}

class Runner {
 public:
  Runner(std::string out, bool after_reboot) : out_(std::move(out)), after_reboot_(after_reboot) {}

  bool setup(std::string* why) {
    std::vector<int> keys;
    for (const auto& k : key_names()) keys.push_back(k.second);
    std::string node;
    keys_fd_ = create_device(kKeysName, keys, {}, {}, &node);
    if (keys_fd_ < 0) {
      *why = std::string("cannot create ") + kKeysName + ": " + errno_text();
      return false;
    }
    fprintf(stderr, "hil-guest: %s is %s\n", kKeysName, node.c_str());
    std::string differs = check_event_size(keys_fd_, node);
    if (!differs.empty()) {
      *why = "input events: " + differs;
      return false;
    }
    fprintf(stderr, "hil-guest: input events of %zu bytes from the kernel (long %zu, pointer %zu bytes)\n",
            sizeof(input_event), sizeof(long), sizeof(void*));
    auto axis = [](int max) {
      input_absinfo a{};
      a.maximum = max;
      return a;
    };
    touch_fd_ = create_device(
        kTouchName, {BTN_TOUCH},
        {axis(kTouchXMax), axis(kTouchYMax), axis(kTouchSlots - 1), axis(0xFFFF), axis(kTouchXMax),
         axis(kTouchYMax)},
        {ABS_X, ABS_Y, ABS_MT_SLOT, ABS_MT_TRACKING_ID, ABS_MT_POSITION_X, ABS_MT_POSITION_Y}, &node);
    if (touch_fd_ < 0) {
      *why = std::string("cannot create ") + kTouchName + ": " + errno_text();
      return false;
    }
    fprintf(stderr, "hil-guest: %s is %s\n", kTouchName, node.c_str());
    return program_.start(out_ + (after_reboot_ ? "/factorytest-after-reboot.log" : "/factorytest.log"), why);
  }

  // Runs the script; writes the status file.
  int run(const std::string& script) {
    std::ifstream in(script);
    if (!in) return finish("fail: cannot read " + script);
    std::string line;
    int number = 0;
    // The second boot starts after the "after-reboot" line.
    bool skipping = after_reboot_;
    while (std::getline(in, line)) {
      ++number;
      std::vector<std::string> a = split(line);
      if (a.empty()) continue;
      if (skipping) {
        skipping = a[0] != "after-reboot";
        continue;
      }
      fprintf(stderr, "hil-guest: %d: %s\n", number, line.c_str());
      std::string why;
      if (a[0] == "expect-reboot") {
        // Marked before the step that reboots: the program syncs and restarts
        // the machine at once, before this helper could note anything after it.
        if (a.size() > 1 && !to_long(a[1], &reboot_ms_))
          return finish("fail: " + std::to_string(number) + ": bad time");
        if (reboot_ms_ < 0) reboot_ms_ = 30000;
        write_status("reboot-pending");
        continue;
      }
      if (a[0] == "after-reboot") {
        if (reboot_ms_ < 0) return finish("fail: " + std::to_string(number) + ": no expect-reboot before");
        break;
      }
      if (!command(a, &why)) return finish("fail: " + std::to_string(number) + ": " + line + ": " + why);
    }
    if (skipping) return finish("fail: the script has no after-reboot line");
    if (reboot_ms_ >= 0) {
      sleep_ms(static_cast<int>(reboot_ms_));
      return finish("fail: no reboot within " + std::to_string(reboot_ms_) + " ms");
    }
    return finish("pass");
  }

 private:
  int finish(const std::string& status) {
    write_status(status);
    fprintf(stderr, "hil-guest: %s\n", status.c_str());
    return status == "pass" ? 0 : 1;
  }

  void write_status(const std::string& s) {
    std::string path = out_ + "/status";
    FILE* f = fopen(path.c_str(), "we");
    if (f != nullptr) {
      fprintf(f, "%s\n", s.c_str());
      fflush(f);
      fsync(fileno(f));
      fclose(f);
    }
    sync();
  }

  bool screen_ready(std::string* why) {
    if (!screen_open_ && !screen_.open_device(why)) return false;
    screen_open_ = true;
    return screen_.refresh(why);
  }

  bool numbers(const std::vector<std::string>& a, size_t n, long* v, std::string* why) {
    if (a.size() != n + 1) {
      *why = "expects " + std::to_string(n) + " numbers";
      return false;
    }
    for (size_t i = 0; i < n; ++i) {
      if (!to_long(a[i + 1], &v[i])) {
        *why = "not a number: " + a[i + 1];
        return false;
      }
    }
    return true;
  }

  bool tap(int x, int y) {
    int rx = to_raw(x, kWidth, kTouchXMax), ry = to_raw(y, kHeight, kTouchYMax);
    bool ok =
        emit(touch_fd_, EV_ABS, ABS_MT_SLOT, 0) && emit(touch_fd_, EV_ABS, ABS_MT_TRACKING_ID, next_id_++) &&
        emit(touch_fd_, EV_ABS, ABS_MT_POSITION_X, rx) && emit(touch_fd_, EV_ABS, ABS_MT_POSITION_Y, ry) &&
        emit(touch_fd_, EV_KEY, BTN_TOUCH, 1) && emit(touch_fd_, EV_ABS, ABS_X, rx) &&
        emit(touch_fd_, EV_ABS, ABS_Y, ry) && emit(touch_fd_, EV_SYN, SYN_REPORT, 0);
    sleep_ms(50);
    ok = ok && emit(touch_fd_, EV_ABS, ABS_MT_TRACKING_ID, -1) && emit(touch_fd_, EV_KEY, BTN_TOUCH, 0) &&
         emit(touch_fd_, EV_SYN, SYN_REPORT, 0);
    if (next_id_ > 0xFFFF) next_id_ = 1;
    return ok;
  }

  bool command(const std::vector<std::string>& a, std::string* why) {
    const std::string& c = a[0];
    long v[7];
    if (c == "wait-log") {
      long timeout = 10000;
      if (a.size() < 2 || a.size() > 3 || (a.size() == 3 && !to_long(a[2], &timeout))) {
        *why = "usage: wait-log TEXT [TIMEOUT]";
        return false;
      }
      long long end = now_ms() + timeout;
      for (;;) {
        long i = program_.find(a[1], log_pos_);
        if (i >= 0) {
          log_pos_ = i + 1;
          return true;
        }
        int status;
        if (!program_.alive(&status)) {
          *why = "the program ended (status " + std::to_string(status) + ")";
          return false;
        }
        if (now_ms() > end) {
          *why = "not logged within " + std::to_string(timeout) + " ms";
          return false;
        }
        sleep_ms(20);
      }
    }
    if (c == "key") {
      if (a.size() != 2) {
        *why = "usage: key NAME|CODE";
        return false;
      }
      long code;
      auto it = key_names().find(a[1]);
      if (it != key_names().end()) {
        code = it->second;
      } else if (!to_long(a[1], &code) || code <= 0 || code >= KEY_CNT) {
        *why = "unknown key " + a[1];
        return false;
      }
      bool ok = emit(keys_fd_, EV_KEY, static_cast<int>(code), 1) && emit(keys_fd_, EV_SYN, SYN_REPORT, 0);
      sleep_ms(30);
      ok = ok && emit(keys_fd_, EV_KEY, static_cast<int>(code), 0) && emit(keys_fd_, EV_SYN, SYN_REPORT, 0);
      if (!ok) *why = "uinput write: " + errno_text();
      return ok;
    }
    if (c == "tap") {
      if (!numbers(a, 2, v, why)) return false;
      if (v[0] < 0 || v[1] < 0 || v[0] >= kWidth || v[1] >= kHeight) {
        *why = "outside the screen";
        return false;
      }
      if (!tap(static_cast<int>(v[0]), static_cast<int>(v[1]))) {
        *why = "uinput write: " + errno_text();
        return false;
      }
      return true;
    }
    if (c == "wait-stable") {
      long quiet = 300, timeout = 10000;
      if ((a.size() > 1 && !to_long(a[1], &quiet)) || (a.size() > 2 && !to_long(a[2], &timeout))) {
        *why = "usage: wait-stable [QUIET] [TIMEOUT]";
        return false;
      }
      if (!screen_ready(why)) return false;
      long long end = now_ms() + timeout, since = now_ms();
      uint64_t last = screen_.hash();
      long lines = program_.line_count();
      for (;;) {
        sleep_ms(50);
        if (!screen_.refresh(why)) return false;
        uint64_t h = screen_.hash();
        long n = program_.line_count();
        if (h != last || n != lines) {
          last = h;
          lines = n;
          since = now_ms();
        } else if (now_ms() - since >= quiet) {
          return true;
        }
        if (now_ms() > end) {
          *why = "the screen or the log kept changing";
          return false;
        }
      }
    }
    if (c == "screenshot") {
      if (a.size() != 2 || a[1].find('/') != std::string::npos) {
        *why = "usage: screenshot FILE (a plain name)";
        return false;
      }
      return screen_ready(why) && screen_.write_png(out_ + "/" + a[1], why);
    }
    if (c == "expect-pixel" || c == "expect-color-in" || c == "wait-color-in") {
      const bool one = c == "expect-pixel", wait = c == "wait-color-in";
      long timeout = 10000;
      std::vector<std::string> args = a;
      if (wait && a.size() == 9) {
        if (!to_long(a[8], &timeout)) {
          *why = "not a number: " + a[8];
          return false;
        }
        args.pop_back();
      }
      if (!numbers(args, one ? 5 : 7, v, why) || !screen_ready(why)) return false;
      const long x0 = v[0], y0 = v[1], w = one ? 1 : v[2], h = one ? 1 : v[3];
      const long* want = one ? v + 2 : v + 4;
      const long long end = now_ms() + timeout;
      uint8_t rgb[3] = {};
      for (;;) {
        for (long y = y0; y < y0 + h; ++y) {
          for (long x = x0; x < x0 + w; ++x) {
            if (x < 0 || y < 0 || x >= screen_.width() || y >= screen_.height()) continue;
            screen_.pixel(static_cast<int>(x), static_cast<int>(y), rgb);
            if (rgb[0] == want[0] && rgb[1] == want[1] && rgb[2] == want[2]) return true;
          }
        }
        if (!wait || now_ms() > end) break;
        sleep_ms(20);
        if (!screen_.refresh(why)) return false;
      }
      *why = one ? "the pixel is " + std::to_string(rgb[0]) + " " + std::to_string(rgb[1]) + " " +
                       std::to_string(rgb[2])
             : wait ? "no pixel of that colour in the rectangle within " + std::to_string(timeout) + " ms"
                    : "no pixel of that colour in the rectangle";
      return false;
    }
    if (c == "expect-result") {
      if (a.size() != 4 || (a[1] != "pcba" && a[1] != "phone") || !to_long(a[2], &v[0]) ||
          !to_long(a[3], &v[1]) || v[0] < 0 || v[0] > 63) {
        *why = "usage: expect-result pcba|phone ID VALUE";
        return false;
      }
      std::string path = a[1] == "pcba" ? "/productinfo/PCBAtest.txt" : "/productinfo/wholephonetest.txt";
      std::ifstream f(path, std::ios::binary);
      std::string content((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
      size_t at = static_cast<size_t>(v[0]) * 4 + 3;
      if (content.size() != 256) {
        *why = path + " holds " + std::to_string(content.size()) + " bytes";
        return false;
      }
      if (static_cast<unsigned char>(content[at]) != v[1]) {
        *why = "byte " + std::to_string(at) + " of " + path + " is " +
               std::to_string(static_cast<unsigned char>(content[at]));
        return false;
      }
      return true;
    }
    if (c == "expect-size" || c == "expect-text") {
      if (a.size() != 3) {
        *why = "usage: " + c + (c == "expect-size" ? " PATH BYTES" : " PATH TEXT");
        return false;
      }
      std::ifstream f(a[1], std::ios::binary);
      if (!f) {
        *why = "cannot read " + a[1];
        return false;
      }
      std::string content((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
      if (c == "expect-size") {
        if (!to_long(a[2], &v[0]) || static_cast<long>(content.size()) != v[0]) {
          *why = a[1] + " holds " + std::to_string(content.size()) + " bytes";
          return false;
        }
        return true;
      }
      if (content.find(unescape(a[2])) == std::string::npos) {
        *why = a[1] + " does not hold that text";
        return false;
      }
      return true;
    }
    if (c == "copy") {
      if (a.size() != 2) {
        *why = "usage: copy PATH";
        return false;
      }
      std::ifstream f(a[1], std::ios::binary);
      if (!f) {
        *why = "cannot read " + a[1];
        return false;
      }
      std::string name = a[1].substr(a[1].rfind('/') + 1);
      std::ofstream o(out_ + "/" + name, std::ios::binary);
      o << f.rdbuf();
      o.flush();
      if (!o) *why = "cannot write " + name;
      return static_cast<bool>(o);
    }
    *why = "unknown command";
    return false;
  }

  std::string out_;
  bool after_reboot_;
  int keys_fd_ = -1, touch_fd_ = -1;
  int next_id_ = 1;
  long log_pos_ = 0;
  long reboot_ms_ = -1;  // expect-reboot given: the time allowed after the script
  Program program_;
  Screen screen_;
  bool screen_open_ = false;
};

}  // namespace

int main(int argc, char** argv) {
  signal(SIGPIPE, SIG_IGN);
  if (argc == 3 && strcmp(argv[1], "fb-mode") == 0) return set_fb_mode(atoi(argv[2])) ? 0 : 1;
  const bool after_reboot = argc == 5 && strcmp(argv[4], "--after-reboot") == 0;
  if ((argc == 4 || after_reboot) && strcmp(argv[1], "run") == 0) {
    Runner r(argv[3], after_reboot);
    std::string why;
    if (!r.setup(&why)) {
      fprintf(stderr, "hil-guest: %s\n", why.c_str());
      std::ofstream(std::string(argv[3]) + "/status") << "fail: setup: " << why << "\n";
      sync();
      return 1;
    }
    return r.run(argv[2]);
  }
  fprintf(stderr, "usage: hil-guest fb-mode BPP | hil-guest run SCRIPT OUTDIR [--after-reboot]\n");
  return 2;
}
