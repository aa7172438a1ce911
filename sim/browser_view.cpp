#include "sim/browser_view.h"

#include <dirent.h>
#include <poll.h>
#include <pthread.h>
#include <regex.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>
#include <vector>

#include "core/results.h"
#include "sim/app_log.h"
#include "sim/browser_http.h"
#include "sim/framebuffer.h"
#include "sim/state_controls.h"
#include "sim/web_assets.h"
#include "tools/result_image.h"
#include "ui/virtual_keys.h"

namespace sim {
namespace {

// Objects keep their fields in the order they are set, as the page and its
// tests read them.
using Json = nlohmann::ordered_json;
using Clock = std::chrono::steady_clock;

constexpr size_t kMaxStreams = 8;     // event streams open at once
constexpr size_t kMaxCommand = 4096;  // bytes of a command line from the page
constexpr size_t kInitialLogLines = 2000;
constexpr size_t kLogKeep = 5000;  // lines of a search the page gets

// The hardware keys of the page: script key name, label, keyboard keys
// (KeyboardEvent.key values) that press it.
struct PageKey {
  const char* name;
  const char* label;
  const char* keyboard;
};
constexpr PageKey kKeys[] = {
    {"power", "Power", "Enter"}, {"volumeup", "Volume +", "ArrowUp"}, {"volumedown", "Volume −", "ArrowDown"},
    {"back", "Back", "Escape"},  {"home", "Home", "ArrowLeft"},       {"menu", "Menu", "ArrowRight"},
    {"camera", "Camera", "c"},
};

// Equal strings, in a time that does not depend on where they differ.
bool same_secret(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (size_t i = 0; i < a.size(); i++) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

bool random_token(std::string* out) {
  unsigned char bytes[16];
  size_t got = 0;
  while (got < sizeof bytes) {
    ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    got += static_cast<size_t>(n);
  }
  static const char hex[] = "0123456789abcdef";
  out->clear();
  for (unsigned char b : bytes) {
    *out += hex[b >> 4];
    *out += hex[b & 15];
  }
  return true;
}

// Compact JSON text; bytes that are not UTF-8 (file names, log lines, result
// files) become U+FFFD, so that the text is always valid JSON and never throws.
std::string dump(const Json& j) { return j.dump(-1, ' ', false, Json::error_handler_t::replace); }

bool whole_number(const std::string& s, long lo, long hi, long* out) {
  return Script::parse_int(s, out) && *out >= lo && *out <= hi;
}

// Both result files as the result-file reader decodes them.
std::string results_json(Phone& phone) {
  Json out = Json::object();
  const struct {
    const char* key;
    const char* path;
  } files[] = {{"pcba", kPcbaResultFile}, {"phone", kPhoneResultFile}};
  for (const auto& file : files) {
    tools::Image im = tools::read_image(phone.tree_path(file.path));
    Json& j = out[file.key];
    j["path"] = file.path;
    if (!im.error.empty()) {
      j["error"] = im.error;
      continue;
    }
    j["error"] = nullptr;
    j["kind"] = tools::kind_label(im);
    j["problem"] = tools::size_problem(im);
    j["overall"] = im.overall;
    j["overall_word"] = tools::overall_word(im.overall);
    j["next_overall"] = im.next_overall;
    j["next_overall_word"] = tools::overall_word(im.next_overall);
    Json rows = Json::array();
    for (int i = 0; i < kOverallSlot; i++) {
      if (!tools::shown(im, i)) continue;
      const ResultSlot& s = im.data.slot[i];
      std::string t = tools::title(i);
      rows.push_back({{"id", i},
                      {"title", t.empty() ? "-" : t},
                      {"flag", s.counted},
                      {"counts", slot_counted(s)},
                      {"result", tools::result_text(s)},
                      {"note", tools::slot_notes(im, i)}});
    }
    j["rows"] = std::move(rows);
  }
  return dump(out);
}

// What tells that a result file changed: inode, size and modification time.
std::string file_stamp(Phone& phone, const char* phone_path) {
  struct stat st;
  if (stat(phone.tree_path(phone_path).c_str(), &st) != 0) return "-";
  return std::to_string(st.st_ino) + ":" + std::to_string(st.st_size) + ":" +
         std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec);
}

std::string sse(const char* event, const std::string& data) {
  return std::string("event: ") + event + "\ndata: " + data + "\n\n";
}

http::Response answer(int status, const std::string& message) {
  http::Response r;
  r.status = status;
  r.body = dump({{"answer", message}});
  return r;
}

http::Response content(const std::string& type, std::string body) {
  http::Response r;
  r.type = type;
  r.body = std::move(body);
  r.headers.emplace_back("Cache-Control", "no-store");
  return r;
}

// Jobs run one after the other on a thread of their own.
class Worker {
 public:
  Worker() : thread_([this] { run(); }) {}
  ~Worker() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      done_ = true;
    }
    cv_.notify_all();
    thread_.join();
  }
  // False when too many jobs wait already.
  bool post(std::function<void()> job) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (jobs_.size() >= 64) return false;
      jobs_.push_back(std::move(job));
    }
    cv_.notify_one();
    return true;
  }

 private:
  void run() {
    for (;;) {
      std::function<void()> job;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        cv_.wait(lock, [this] { return done_ || !jobs_.empty(); });
        if (done_) return;
        job = std::move(jobs_.front());
        jobs_.pop_front();
      }
      // A job answers its own failures (see Impl::answering); nothing that
      // escapes one may end the process.
      try {
        job();
      } catch (...) {
      }
    }
  }
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> jobs_;
  bool done_ = false;
  std::thread thread_;
};

constexpr char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

void base64(const std::string& in, std::string* out) {
  size_t i = 0;
  for (; i + 2 < in.size(); i += 3) {
    uint32_t v = uint32_t(uint8_t(in[i])) << 16 | uint32_t(uint8_t(in[i + 1])) << 8 | uint8_t(in[i + 2]);
    *out += kBase64[v >> 18];
    *out += kBase64[(v >> 12) & 63];
    *out += kBase64[(v >> 6) & 63];
    *out += kBase64[v & 63];
  }
  if (i < in.size()) {
    uint32_t v = uint32_t(uint8_t(in[i])) << 16 | (i + 1 < in.size() ? uint32_t(uint8_t(in[i + 1])) << 8 : 0);
    *out += kBase64[v >> 18];
    *out += kBase64[(v >> 12) & 63];
    *out += i + 1 < in.size() ? kBase64[(v >> 6) & 63] : '=';
    *out += '=';
  }
}

// The first number of a file of the tree; -1 when there is none.
long file_number(Phone& phone, const char* phone_path) {
  std::string text;
  if (!phone.read_file(phone_path, &text)) return -1;
  long v;
  size_t end = text.find_first_not_of("-0123456789");
  return Script::parse_int(text.substr(0, end), &v) ? v : -1;
}

// What the program drives that an operator sees or hears: the backlights,
// the vibrator, the status LED and the flash, as the attributes hold them.
Json outputs_json(Phone& phone) {
  struct Output {
    const char* key;
    const char* path;
  } outputs[] = {
      {"backlight", "/sys/class/backlight/zelv_backlight/brightness"},
      {"backlight_max", "/sys/class/backlight/zelv_backlight/max_brightness"},
      {"keypad", "/sys/class/leds/keyboard-backlight/brightness"},
      {"keypad_max", "/sys/class/leds/keyboard-backlight/max_brightness"},
      {"vibrator", "/sys/class/timed_output/vibrator/enable"},
      {"red", "/sys/class/leds/red/brightness"},
      {"green", "/sys/class/leds/green/brightness"},
      {"blue", "/sys/class/leds/blue/brightness"},
      {"flash", "/sys/class/flash_test/flash_test/flash_value"},
  };
  Json out = Json::object();
  for (const Output& o : outputs) out[o.key] = file_number(phone, o.path);
  return out;
}

// The touch panel's virtual keys as the program takes them: the lines of the
// panel's virtual-key files in the tree, and the program's own line (its
// pass/fail bar and menu rows) for this screen; each a rectangle.
std::string panel_keys_json(Phone& phone) {
  const Framebuffer& fb = phone.framebuffer();
  Json out = Json::array();
  auto add = [&](std::vector<std::string> lines, const char* from) {
    std::vector<const char*> ptrs;
    for (const std::string& l : lines) ptrs.push_back(l.c_str());
    VirtualKey keys[kMaxVirtualKeys];
    int n = parse_virtual_key_lines(ptrs.data(), static_cast<int>(ptrs.size()), keys);
    for (int i = 0; i < n; i++) {
      const VirtualKey& k = keys[i];
      out.push_back({{"code", k.code},
                     {"x", k.centerx - k.width / 2},
                     {"y", k.centery - k.height / 2},
                     {"w", k.width},
                     {"h", k.height},
                     {"from", from}});
    }
  };
  if (DIR* d = opendir(phone.tree_path("/sys/board_properties").c_str())) {
    while (struct dirent* e = readdir(d)) {
      if (strncmp(e->d_name, "virtualkeys.", 12) != 0) continue;
      std::string text;
      if (!phone.read_file(std::string("/sys/board_properties/") + e->d_name, &text)) continue;
      std::vector<std::string> lines;
      size_t at = 0;
      while (at < text.size() && lines.size() < size_t(kMaxVirtualKeyLines)) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        if (text[at] != '#')
          lines.push_back(text.substr(at, std::min(end - at, size_t(kVirtualKeyLineBytes - 1))));
        at = end + 1;
      }
      add(lines, "panel");
    }
    closedir(d);
  }
  // The program's rows: as many 80-pixel rows as fit above the bar, at most 48.
  const int h = fb.height(), rows = std::min((h - h / 8) / 80 - 1, 48);
  char builtin[kBuiltinKeyLineBytes];
  if (build_virtual_key_line(builtin, sizeof builtin, fb.width(), h, rows) == 0) add({builtin}, "program");
  return dump(out);
}

}  // namespace

// The page shown, as the page's canvas gets it: the framebuffer's memfd mapped
// read-only, a copy of the page last sent to tell which rows changed, and the
// changed rows of the last versions, so that each stream gets the rows that
// changed since the version it has, run-length coded.
class ScreenFrames {
 public:
  explicit ScreenFrames(const Framebuffer& fb) : fb_(fb) {
    bytes_ = fb.bpp() == 16 ? 2 : 4;
    page_ = size_t(fb.width()) * fb.height() * bytes_;
    struct stat st;
    if (fstat(fb.fd(), &st) == 0 && size_t(st.st_size) >= 2 * page_) {
      void* m = mmap(nullptr, size_t(st.st_size), PROT_READ, MAP_SHARED, fb.fd(), 0);
      if (m != MAP_FAILED) {
        map_ = static_cast<const uint8_t*>(m);
        map_size_ = size_t(st.st_size);
      }
    }
    raw_.assign(page_, 0);
    rgb_.assign(size_t(fb.width()) * fb.height() * 3, 0);
  }
  ~ScreenFrames() {
    if (map_) munmap(const_cast<uint8_t*>(map_), map_size_);
  }
  ScreenFrames(const ScreenFrames&) = delete;
  ScreenFrames& operator=(const ScreenFrames&) = delete;

  uint64_t version() const { return version_; }

  // Compares the page shown with the copy; true (and a new version) when a
  // row differs.
  // Unless full, it first compares every eighth row (another eighth each
  // time) and looks at the rest only when one of them changed: a change of
  // a few rows alone shows at the next full check or pan.
  bool check(bool full) {
    if (!map_) return false;
    const uint8_t* page = map_ + size_t(fb_.shown_page()) * page_;
    const size_t stride = size_t(fb_.width()) * bytes_;
    if (!full && version_ != 0) {
      phase_ = (phase_ + 1) % 8;
      bool changed = false;
      for (int y = phase_; y < fb_.height() && !changed; y += 8)
        changed = memcmp(page + size_t(y) * stride, raw_.data() + size_t(y) * stride, stride) != 0;
      if (!changed) return false;
    }
    std::vector<uint8_t> dirty(size_t(fb_.height()), 0);
    bool any = version_ == 0;
    for (int y = 0; y < fb_.height(); y++) {
      const uint8_t* src = page + size_t(y) * stride;
      uint8_t* copy = raw_.data() + size_t(y) * stride;
      if (version_ != 0 && memcmp(src, copy, stride) == 0) continue;
      memcpy(copy, src, stride);
      to_rgb(copy, rgb_.data() + size_t(y) * fb_.width() * 3);
      dirty[size_t(y)] = 1;
      any = true;
    }
    if (!any) return false;
    version_++;
    history_.push_back({version_, std::move(dirty)});
    if (history_.size() > 32) history_.pop_front();
    return true;
  }

  // The "frame" event that brings a page at version from to the current one.
  std::string event_since(uint64_t from, uint32_t pans) {
    std::vector<uint8_t> rows(size_t(fb_.height()), 0);
    if (from == 0 || history_.empty() || from + 1 < history_.front().first) {
      std::fill(rows.begin(), rows.end(), 1);
    } else {
      for (const auto& [v, d] : history_) {
        if (v <= from) continue;
        for (size_t y = 0; y < rows.size(); y++) rows[y] |= d[y];
      }
    }
    Json bands = Json::array();
    std::string coded;
    for (int y = 0; y < fb_.height();) {
      if (!rows[size_t(y)]) {
        y++;
        continue;
      }
      int end = y;
      while (end < fb_.height() && rows[size_t(end)]) end++;
      coded.clear();
      encode_runs(rgb_.data() + size_t(y) * fb_.width() * 3, size_t(end - y) * fb_.width(), &coded);
      std::string text;
      base64(coded, &text);
      bands.push_back({y, end, std::move(text)});
      y = end;
    }
    Json frame = {
        {"v", version_}, {"pan", pans}, {"w", fb_.width()}, {"h", fb_.height()}, {"bands", std::move(bands)}};
    return "event: frame\ndata: " + dump(frame) + "\n\n";
  }

 private:
  void to_rgb(const uint8_t* src, uint8_t* dst) const {
    const int w = fb_.width();
    if (bytes_ == 2) {
      for (int x = 0; x < w; x++, src += 2, dst += 3) {
        uint32_t v = uint32_t{src[0]} | uint32_t{src[1]} << 8;
        uint32_t r5 = v >> 11, g6 = (v >> 5) & 0x3F, b5 = v & 0x1F;
        dst[0] = static_cast<uint8_t>(r5 << 3 | r5 >> 2);
        dst[1] = static_cast<uint8_t>(g6 << 2 | g6 >> 4);
        dst[2] = static_cast<uint8_t>(b5 << 3 | b5 >> 2);
      }
    } else {
      for (int x = 0; x < w; x++, src += 4, dst += 3) dst[0] = src[0], dst[1] = src[1], dst[2] = src[2];
    }
  }

  // Runs of pixels: a byte n < 128 is followed by n + 1 pixels as they are;
  // n >= 128 by one pixel that stands n - 126 times.
  static void encode_runs(const uint8_t* p, size_t count, std::string* out) {
    auto same = [p](size_t a, size_t b) { return memcmp(p + 3 * a, p + 3 * b, 3) == 0; };
    size_t i = 0;
    while (i < count) {
      size_t run = 1;
      while (i + run < count && run < 129 && same(i, i + run)) run++;
      if (run >= 2) {
        *out += static_cast<char>(run + 126);
        out->append(reinterpret_cast<const char*>(p + 3 * i), 3);
        i += run;
        continue;
      }
      size_t lit = 1;
      while (i + lit < count && lit < 128 && !(i + lit + 1 < count && same(i + lit, i + lit + 1))) lit++;
      *out += static_cast<char>(lit - 1);
      out->append(reinterpret_cast<const char*>(p + 3 * i), 3 * lit);
      i += lit;
    }
  }

  const Framebuffer& fb_;
  int bytes_ = 4;
  size_t page_ = 0;
  const uint8_t* map_ = nullptr;
  size_t map_size_ = 0;
  std::vector<uint8_t> raw_, rgb_;
  uint64_t version_ = 0;
  int phase_ = 0;
  std::deque<std::pair<uint64_t, std::vector<uint8_t>>> history_;
};

// Every folder of the tree under inotify: a write to any of its files (a
// result file, an attribute the program writes, the properties) is an event,
// so that what the page shows of them is looked at only when one changed.
class TreeWatch {
 public:
  TreeWatch() = default;
  ~TreeWatch() {
    if (fd_ >= 0) close(fd_);
  }
  TreeWatch(const TreeWatch&) = delete;
  TreeWatch& operator=(const TreeWatch&) = delete;

  bool start(const std::string& root) {
    fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd_ < 0) return false;
    root_ = root;
    add_tree(root_, 0);
    return true;
  }
  int fd() const { return fd_; }

  // Takes the events queued; true when there were any. New folders are
  // watched as they appear; after an overflow the tree is walked again.
  bool drain() {
    if (fd_ < 0) return false;
    alignas(inotify_event) char buf[16384];
    bool any = false;
    for (;;) {
      ssize_t n = ::read(fd_, buf, sizeof buf);
      if (n <= 0) break;
      any = true;
      for (char* at = buf; at < buf + n;) {
        const auto* e = reinterpret_cast<const inotify_event*>(at);
        if (e->mask & IN_Q_OVERFLOW) {
          add_tree(root_, 0);
        } else if ((e->mask & IN_ISDIR) && (e->mask & (IN_CREATE | IN_MOVED_TO)) && e->len > 0) {
          auto it = dirs_.find(e->wd);
          if (it != dirs_.end()) add_tree(it->second + "/" + e->name, 0);
        }
        if (e->mask & IN_IGNORED) dirs_.erase(e->wd);
        at += sizeof(inotify_event) + e->len;
      }
    }
    return any;
  }

 private:
  static constexpr uint32_t kMask = IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB | IN_CREATE | IN_DELETE |
                                    IN_MOVED_FROM | IN_MOVED_TO | IN_ONLYDIR | IN_DONT_FOLLOW;
  void add_tree(const std::string& dir, int depth) {
    if (depth > 32) return;
    int wd = inotify_add_watch(fd_, dir.c_str(), kMask);
    if (wd < 0) return;
    dirs_[wd] = dir;
    DIR* d = opendir(dir.c_str());
    if (d == nullptr) return;
    std::vector<std::string> subdirs;
    while (struct dirent* e = readdir(d)) {
      if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0) continue;
      std::string path = dir + "/" + e->d_name;
      struct stat st;
      if (e->d_type == DT_DIR ||
          (e->d_type == DT_UNKNOWN && lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)))
        subdirs.push_back(std::move(path));
    }
    closedir(d);
    for (const std::string& sub : subdirs) add_tree(sub, depth + 1);
  }

  int fd_ = -1;
  std::string root_;
  std::map<int, std::string> dirs_;
};

struct BrowserView::Impl {
  explicit Impl(Script& s)
      : script(s), phone(s.phone()), chosen(state_controls().size(), 0), frames(s.phone().framebuffer()) {
    for (const ValueControl& c : value_controls()) {
      std::vector<long> v;
      for (const ValueField& f : c.fields) v.push_back(f.initial);
      set_values.push_back(v);
    }
    for (const ListControl& c : list_controls()) set_lists.push_back(c.initial);
  }

  Script& script;
  Phone& phone;
  std::unique_ptr<http::Server> server;
  std::string token, host;
  int port = 0;
  std::mutex chosen_mutex;
  std::vector<int> chosen;                    // the choice last set from the page, per control
  std::vector<std::vector<long>> set_values;  // the values last set from the page, per value control
  std::vector<std::vector<std::vector<std::string>>> set_lists;  // the items last set, per list control
  std::unique_ptr<Worker> commands, readers;

  // What the streams were last sent (the server's thread only).
  struct Stream {
    bool started = false;
    uint64_t frame = 0;
    long long frame_at = 0;
    size_t log_next = 0;
  };
  std::map<http::Server::Id, Stream> streams;
  ScreenFrames frames;
  uint32_t pans = 0;
  size_t log_size = 0;
  std::string stamps, results, state, values_sent, lists_sent, outputs, phase;
  size_t reboots_done = 0, scan_next = 0;
  bool last_reboot_recovery = false;
  long long hot_until = 0, check_at = 0, full_check_at = 0;
  std::atomic<bool> input_seen{false}, state_changed{false};
  // The sources that wake the server (see tick).
  int log_fd = -1;  // an eventfd the log's hook writes once it is armed
  std::atomic<bool> log_armed{true};
  TreeWatch tree;
  int pid_fd = -1;  // the program's process, readable when it ends
  pid_t watched_pid = -1;
  long long log_rearm_at = 0, tree_rearm_at = 0;  // 0: armed
  std::thread pan_thread;
  std::atomic<bool> pans_stop{false}, pans_exited{false};
  std::atomic<size_t> stream_count{0};

  static long long now_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch()).count();
  }

  bool authorised(const http::Request& req) {
    std::string t = req.header("x-token");
    if (t.empty()) t = req.param("token");
    return same_secret(t, token);
  }

  // A failure while an answer is made (out of memory, a JSON value the
  // library refuses): a 500 instead of an exception that ends the process.
  void fail(http::Server::Id id, const char* what) noexcept {
    try {
      server->respond(id, answer(500, std::string("internal error: ") + what));
    } catch (...) {
    }
  }
  // A worker's job that answers its request with a 500 should it throw.
  std::function<void()> answering(http::Server::Id id, std::function<void()> job) {
    return [this, id, job = std::move(job)] {
      try {
        job();
      } catch (const std::exception& e) {
        fail(id, e.what());
      } catch (...) {
        fail(id, "unknown");
      }
    };
  }

  // Runs command lines on the command thread and answers with the first
  // error, or ok. A line typed into the page runs as the page's.
  void run_lines(http::Server::Id id, std::vector<std::string> lines, Script::Origin origin, bool box,
                 std::function<void()> after = nullptr) {
    bool queued = commands->post(answering(id, [this, id, lines = std::move(lines), origin, box, after] {
      std::string error, result = "ok";
      for (const std::string& line : lines) {
        if (!script.run_line(line, &error, origin)) {
          result = "error: " + error;
          break;
        }
      }
      if (result == "ok" && after) after();
      input_seen = true;
      server->respond(id, answer(box || result == "ok" ? 200 : 409, result));
    }));
    if (!queued) server->respond(id, answer(503, "too many commands waiting"));
  }

  std::string info_json() {
    const Framebuffer& fb = phone.framebuffer();
    Json keys = Json::array();
    for (const PageKey& k : kKeys)
      keys.push_back({{"name", k.name}, {"label", k.label}, {"keyboard", k.keyboard}});
    return dump({{"width", fb.width()}, {"height", fb.height()}, {"keys", std::move(keys)}});
  }

  // The controls with their current choices, read from the tree's files
  // without waiting for a command that runs.
  bool state_json(std::string* out) {
    const auto& controls = state_controls();
    std::vector<int> current(controls.size(), -1);
    for (size_t i = 0; i < controls.size(); i++) {
      if (controls[i].current) current[i] = controls[i].current(phone);
    }
    std::lock_guard<std::mutex> lock(chosen_mutex);
    Json all = Json::array();
    for (size_t i = 0; i < controls.size(); i++) {
      const StateControl& c = controls[i];
      int cur = controls[i].current ? current[i] : chosen[i];
      Json choices = Json::array(), lines = Json::array();
      for (const auto& choice : c.choices) {
        choices.push_back(choice.label);
        lines.push_back(choice.commands);
      }
      all.push_back({{"id", c.id},
                     {"group", c.group},
                     {"label", c.label},
                     {"current", cur},
                     {"choices", std::move(choices)},
                     {"commands", std::move(lines)}});
    }
    *out = dump(all);
    return true;
  }

  // What the audio side plays, from the program's own lines: the earpiece
  // sample (its stream route) and the audio loop with its devices.
  std::string audio_sample, audio_loop, audio_devices;
  void audio_from(const std::string& t) {
    auto number_after = [&t](const char* key) {
      size_t at = t.find(key);
      return at == std::string::npos ? -1 : atoi(t.c_str() + at + strlen(key));
    };
    if (t.find("write:out_devices_test=1;") != std::string::npos) {
      int route = number_after("test_stream_route=");
      audio_sample = route == 1 ? "sample on the earpiece" : "sample on route " + std::to_string(route);
    } else if (t.find("write:out_devices_test=0") != std::string::npos) {
      audio_sample.clear();
    } else if (t.find("mmitest en:") != std::string::npos) {
      audio_loop = number_after("mmitest en:") == 1 ? "loop" : "";
      if (audio_loop.empty()) audio_devices.clear();
    } else if (t.find("mmitest:outdevice:") != std::string::npos) {
      int out = number_after("mmitest:outdevice:"), in = number_after(",indevice:");
      audio_devices = std::string(out == 4   ? "headset"
                                  : out == 2 ? "speaker"
                                             : "out " + std::to_string(out)) +
                      " ← " +
                      (in == 1   ? "main mic"
                       : in == 2 ? "aux mic"
                       : in == 4 ? "headset mic"
                                 : "in " + std::to_string(in));
    }
  }
  std::string audio_text() const {
    std::string loop = audio_loop.empty() ? "" : audio_devices.empty() ? "loop" : "loop " + audio_devices;
    if (!audio_sample.empty() && !loop.empty()) return audio_sample + ", " + loop;
    return !audio_sample.empty() ? audio_sample : !loop.empty() ? loop : "off";
  }

  // What the phone is doing: not started, running, rebooting (into recovery:
  // wiping /data first) or stopped. A reboot the program asked for is done
  // once the phone logs its restart.
  std::string phone_phase() {
    std::vector<LogLine> lines = phone.log().since(scan_next, &scan_next);
    scan_next += lines.size();
    for (const LogLine& l : lines) {
      audio_from(l.text);
      if (l.text.rfind("virtual phone: rebooted", 0) == 0 ||
          l.text.rfind("virtual phone: restart failed", 0) == 0) {
        reboots_done++;
        last_reboot_recovery = l.text.rfind("virtual phone: rebooted into recovery", 0) == 0;
      }
    }
    size_t asked = 0;
    std::string reason;
    for (const std::string& n : phone.notices()) {
      if (n.rfind("reboot ", 0) != 0) continue;
      asked++;
      reason = n.substr(7);
    }
    if (phone.program_exe().empty() && !phone.program_running()) return "not started";
    if (asked > reboots_done) return reason == "recovery" ? "recovery: wiping /data" : "rebooting";
    if (phone.program_running()) return last_reboot_recovery ? "running (after recovery)" : "running";
    return "stopped";
  }

  // The value controls with the values the phone has.
  std::string values_json() {
    const auto& controls = value_controls();
    Json out = Json::array();
    for (size_t i = 0; i < controls.size(); i++) {
      const ValueControl& c = controls[i];
      std::vector<long> now;
      if (!c.current || !c.current(phone, &now) || now.size() != c.fields.size()) {
        std::lock_guard<std::mutex> lock(chosen_mutex);
        now = set_values[i];
      }
      Json fields = Json::array();
      for (size_t k = 0; k < c.fields.size(); k++) {
        const ValueField& f = c.fields[k];
        fields.push_back(
            {{"label", f.label}, {"min", f.min}, {"max", f.max}, {"step", f.step}, {"value", now[k]}});
      }
      out.push_back({{"id", c.id},
                     {"group", c.group},
                     {"label", c.label},
                     {"command", c.command},
                     {"fields", std::move(fields)}});
    }
    return dump(out);
  }

  void set_value(const http::Request& req, http::Server::Id id) {
    const auto& controls = value_controls();
    std::string cid = req.param("id");
    size_t i = 0;
    while (i < controls.size() && controls[i].id != cid) i++;
    std::vector<long> values;
    std::string text = req.param("v"), line;
    size_t start = 0;
    bool ok = i < controls.size() && !text.empty();
    while (ok && start <= text.size()) {
      size_t end = text.find(',', start);
      if (end == std::string::npos) end = text.size();
      long v;
      ok = whole_number(text.substr(start, end - start), -1000000, 1000000, &v);
      values.push_back(v);
      start = end + 1;
    }
    if (!ok || !value_command(controls[i], values, &line)) {
      server->respond(id, answer(400, "no such control, or a value missing or out of its range"));
      return;
    }
    // The table's own line with numbers checked: the user's rights.
    run_lines(id, {line}, Script::Origin::kUser, false, [this, i, values] {
      std::lock_guard<std::mutex> lock(chosen_mutex);
      set_values[i] = values;
      state_changed = true;
    });
  }

  // The list controls with the items the phone has.
  std::string lists_json() {
    const auto& controls = list_controls();
    Json out = Json::array();
    for (size_t i = 0; i < controls.size(); i++) {
      const ListControl& c = controls[i];
      std::vector<std::vector<std::string>> items;
      if (!c.current || !c.current(phone, &items)) {
        std::lock_guard<std::mutex> lock(chosen_mutex);
        items = set_lists[i];
      }
      Json fields = Json::array();
      for (const ListField& f : c.fields) {
        Json j = {{"label", f.label}, {"number", f.number}, {"optional", f.optional}, {"initial", f.initial}};
        if (f.number) {
          j["min"] = f.min;
          j["max"] = f.max;
        }
        fields.push_back(std::move(j));
      }
      std::vector<std::string> lines;
      std::string error;
      Json runs = Json::array();
      if (list_commands(c, items, &lines, &error)) {
        for (std::string& l : lines) runs.push_back(std::move(l));
      }
      out.push_back({{"id", c.id},
                     {"group", c.group},
                     {"label", c.label},
                     {"fields", std::move(fields)},
                     {"items", items},
                     {"commands", std::move(runs)}});
    }
    return dump(out);
  }

  // POST /api/list?id=ID&items=A,B;C,D (fields split by ',', items by ';';
  // no items: an empty list).
  void set_list(const http::Request& req, http::Server::Id id) {
    const auto& controls = list_controls();
    std::string cid = req.param("id");
    size_t i = 0;
    while (i < controls.size() && controls[i].id != cid) i++;
    if (i == controls.size() || !req.has_param("items")) {
      server->respond(id, answer(400, "no such list control, or no items"));
      return;
    }
    auto split = [](const std::string& text, char sep) {
      std::vector<std::string> out;
      size_t start = 0;
      while (start <= text.size()) {
        size_t end = text.find(sep, start);
        if (end == std::string::npos) end = text.size();
        out.push_back(text.substr(start, end - start));
        start = end + 1;
      }
      return out;
    };
    std::vector<std::vector<std::string>> items;
    std::string text = req.param("items");
    if (!text.empty()) {
      for (const std::string& item : split(text, ';')) items.push_back(split(item, ','));
    }
    std::vector<std::string> lines;
    std::string error;
    if (!list_commands(controls[i], items, &lines, &error)) {
      server->respond(id, answer(400, error));
      return;
    }
    // The table's own lines with the values checked: the user's rights.
    run_lines(id, std::move(lines), Script::Origin::kUser, false, [this, i, items] {
      std::lock_guard<std::mutex> lock(chosen_mutex);
      set_lists[i] = items;
      state_changed = true;
    });
  }

  std::string current_state() {
    std::string fresh;
    state_json(&fresh);
    return fresh;
  }

  void set_state(const http::Request& req, http::Server::Id id) {
    const auto& controls = state_controls();
    std::string cid = req.param("id");
    size_t i = 0;
    while (i < controls.size() && controls[i].id != cid) i++;
    long choice;
    if (i == controls.size() ||
        !whole_number(req.param("choice"), 0, static_cast<long>(controls[i].choices.size()) - 1, &choice)) {
      server->respond(id, answer(400, "no such control or choice"));
      return;
    }
    std::vector<std::string> lines;
    const std::string& text = controls[i].choices[static_cast<size_t>(choice)].commands;
    size_t start = 0;
    while (start <= text.size()) {
      size_t end = text.find('\n', start);
      if (end == std::string::npos) end = text.size();
      lines.push_back(text.substr(start, end - start));
      start = end + 1;
    }
    // The table's own lines: they run with the user's rights.
    run_lines(id, std::move(lines), Script::Origin::kUser, false, [this, i, choice] {
      std::lock_guard<std::mutex> lock(chosen_mutex);
      chosen[i] = static_cast<int>(choice);
      state_changed = true;
    });
  }

  void touch(const http::Request& req, http::Server::Id id) {
    std::string type = req.param("type");
    long finger = 0;
    if (req.has_param("finger") && !whole_number(req.param("finger"), 0, 1, &finger)) {
      server->respond(id, answer(400, "finger is 0 or 1"));
      return;
    }
    const Framebuffer& fb = phone.framebuffer();
    long x = 0, y = 0;
    if (type == "down" || type == "move") {
      if (!whole_number(req.param("x"), 0, fb.width() - 1, &x) ||
          !whole_number(req.param("y"), 0, fb.height() - 1, &y)) {
        server->respond(id, answer(400, "x and y are pixels of the screen"));
        return;
      }
    } else if (type != "up") {
      server->respond(id, answer(400, "type is down, move or up"));
      return;
    }
    // Finger 0 is the one of tap and touch-*; the panel's further fingers
    // have a command of their own.
    std::string line = finger == 0 ? "touch-" + type : "finger " + std::to_string(finger) + " " + type;
    if (type != "up") line += " " + std::to_string(x) + " " + std::to_string(y);
    run_lines(id, {line}, Script::Origin::kPage, false);
  }

  void key(const http::Request& req, http::Server::Id id) {
    std::string name = req.param("name");
    for (const PageKey& k : kKeys) {
      if (name == k.name) {
        run_lines(id, {std::string("key ") + k.name}, Script::Origin::kPage, false);
        return;
      }
    }
    server->respond(id, answer(400, "no such key"));
  }

  void command(const http::Request& req, http::Server::Id id) {
    const std::string& line = req.body;
    if (line.size() > kMaxCommand || line.find_first_of("\r\n") != std::string::npos) {
      server->respond(id, answer(400, "one command line of at most 4096 bytes"));
      return;
    }
    run_lines(id, {line}, Script::Origin::kPage, true);
  }

  // The whole log searched: lines holding the text (case does not matter) or
  // matching it as an extended regular expression; the last 5000 of them.
  void search_log(const http::Request& req, http::Server::Id id) {
    std::string q = req.param("q");
    bool regex = req.param("regex") == "1";
    if (q.empty() || q.size() > 200) {
      server->respond(id, answer(400, "a search of 1 to 200 characters"));
      return;
    }
    bool queued = readers->post(answering(id, [this, id, q, regex] {
      regex_t re;
      if (regex) {
        int rc = regcomp(&re, q.c_str(), REG_EXTENDED | REG_ICASE | REG_NOSUB);
        if (rc != 0) {
          char why[160];
          regerror(rc, &re, why, sizeof why);
          server->respond(id, answer(400, std::string("not a regular expression: ") + why));
          return;
        }
      }
      struct Compiled {
        regex_t* re;
        ~Compiled() {
          if (re) regfree(re);
        }
      } compiled{regex ? &re : nullptr};
      auto lower = [](std::string t) {
        for (char& c : t) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
        return t;
      };
      const std::string needle = lower(q);
      std::vector<LogLine> lines = phone.log().snapshot();
      std::deque<std::string> found;
      size_t matches = 0;
      for (const LogLine& l : lines) {
        std::string text = threadtime(l);
        bool hit = regex ? regexec(&re, text.c_str(), 0, nullptr, 0) == 0
                         : lower(text).find(needle) != std::string::npos;
        if (!hit) continue;
        matches++;
        found.push_back(std::move(text));
        if (found.size() > kLogKeep) found.pop_front();
      }
      Json out = {{"total", lines.size()}, {"matches", matches}, {"lines", Json::array()}};
      Json& listed = out["lines"];
      for (std::string& l : found) listed.push_back(std::move(l));
      server->respond(id, content("application/json", dump(out)));
    }));
    if (!queued) server->respond(id, answer(503, "too many reads waiting"));
  }

  void screen_png(http::Server::Id id, bool download) {
    bool queued = readers->post(answering(id, [this, id, download] {
      std::string png, error;
      uint32_t p = phone.framebuffer().pan_count();
      if (!phone.framebuffer().encode_png(&png, &error)) {
        server->respond(id, answer(500, error));
        return;
      }
      http::Response r = content("image/png", std::move(png));
      r.headers.emplace_back("X-Pan-Count", std::to_string(p));
      if (download) r.headers.emplace_back("Content-Disposition", "attachment; filename=\"screen.png\"");
      server->respond(id, std::move(r));
    }));
    if (!queued) server->respond(id, answer(503, "too many reads waiting"));
  }

  // Every request, on the server's thread: the token first, before anything
  // else is looked at; then answers that need no command at once, and the
  // rest on the threads that make them.
  void handle(http::Request& req, http::Server::Id id) noexcept {
    try {
      route(req, id);
    } catch (const std::exception& e) {
      fail(id, e.what());
    } catch (...) {
      fail(id, "unknown");
    }
  }
  void route(http::Request& req, http::Server::Id id) {
    if (req.path.rfind("/api/", 0) != 0) {
      const WebAsset* a = req.method == "GET" ? find_web_asset(req.path) : nullptr;
      if (a == nullptr) {
        server->respond(id, answer(404, "not found"));
        return;
      }
      server->respond(id, content(a->content_type, std::string(a->body)));
      return;
    }
    if (!authorised(req)) {
      server->respond(id, answer(403, "this request needs the token of the address factorytest-sim printed"));
      return;
    }
    const std::string& p = req.path;
    if (req.method == "GET") {
      if (p == "/api/info") return server->respond(id, content("application/json", info_json()));
      if (p == "/api/screen.png") return screen_png(id, req.has_param("download"));
      if (p == "/api/results") return server->respond(id, content("application/json", results_json(phone)));
      if (p == "/api/state") return server->respond(id, content("application/json", current_state()));
      if (p == "/api/values") return server->respond(id, content("application/json", values_json()));
      if (p == "/api/lists") return server->respond(id, content("application/json", lists_json()));
      if (p == "/api/log") return search_log(req, id);
      if (p == "/api/panel-keys")
        return server->respond(id, content("application/json", panel_keys_json(phone)));
      if (p == "/api/events") {
        if (streams.size() >= kMaxStreams)
          return server->respond(id, answer(503, "too many event streams open"));
        streams[id] = Stream{};
        server->start_stream(id, "text/event-stream");
        server->wake();
        return;
      }
    } else if (req.method == "POST") {
      if (p == "/api/touch") return touch(req, id);
      if (p == "/api/key") return key(req, id);
      if (p == "/api/state") return set_state(req, id);
      if (p == "/api/value") return set_value(req, id);
      if (p == "/api/list") return set_list(req, id);
      if (p == "/api/command") return command(req, id);
    }
    server->respond(id, answer(404, "not found"));
  }

  // On the server's thread: looks for changes and sends them to the streams.
  // It is called when something may have changed: a pan (the pan watcher),
  // a log line (the log's hook), a file of the tree (inotify), the program's
  // end (its pidfd), an answer to the page, a stream that opened or drained.
  // The one thing nothing announces is a draw without a pan (the camera
  // preview): for that the shown page is compared every frame time while
  // the phone is at work (a second after any of the above or after a draw
  // so found), and not at all once it is still.
  // A failure skips this round: the streams get what changed at the next.
  int tick() noexcept {
    try {
      return send_changes();
    } catch (...) {
      return kFrameMs;
    }
  }

  // Rearms a watched descriptor at once, or once its quiet time is over.
  void rearm_after(int fd, long long* at, long long now) {
    if (*at != 0 && now >= *at) {
      server->rearm_fd(fd);
      *at = 0;
    }
  }

  int send_changes() {
    std::vector<http::Server::Id> open = server->streams();
    for (auto it = streams.begin(); it != streams.end();) {
      it = std::find(open.begin(), open.end(), it->first) == open.end() ? streams.erase(it) : std::next(it);
    }
    stream_count = streams.size();
    long long now = now_ms();
    // What woke us: each source is taken and then left quiet for a frame
    // time, so that a log or a file written without a pause wakes the
    // server ~30 times a second at most.
    uint64_t count;
    if (log_fd >= 0 && ::read(log_fd, &count, sizeof count) == sizeof count) {
      log_armed = true;
      log_rearm_at = now + kFrameMs;
    }
    bool files_dirty = false;
    if (tree.drain()) {
      files_dirty = true;
      tree_rearm_at = now + kFrameMs;
    }
    bool ended = false;
    if (pid_fd >= 0) {
      struct pollfd pfd = {pid_fd, POLLIN, 0};
      if (poll(&pfd, 1, 0) == 1) {
        server->unwatch_fd(pid_fd);
        close(pid_fd);
        pid_fd = -1;
        ended = true;
      }
    }
    const pid_t pid = phone.program_pid();
    if (pid != watched_pid) {
      watched_pid = pid;
      ended = true;  // started, or ended and reaped
      if (pid_fd >= 0) {
        server->unwatch_fd(pid_fd);
        close(pid_fd);
        pid_fd = -1;
      }
      if (pid > 0) {
        pid_fd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
        if (pid_fd >= 0) server->watch_fd(pid_fd);
      }
    }
    // Nothing to send: a source that fired stays quiet until a stream opens
    // (whose first round sends everything anyway).
    if (streams.empty()) return -1;
    if (input_seen.exchange(false)) hot_until = now + 1000;
    uint32_t p = phone.framebuffer().pan_count();
    bool fresh = std::any_of(streams.begin(), streams.end(), [](const auto& s) { return !s.second.started; });
    if (p != pans || fresh || (now < hot_until && now >= check_at)) {
      // Whole after a pan, for a new stream and once a second; sampled between.
      const bool full = p != pans || fresh || now >= full_check_at;
      if (full) full_check_at = now + 1000;
      if (p != pans) hot_until = now + 1000;
      pans = p;
      if (frames.check(full)) hot_until = now + 1000;
      // On a grid of frame times, so that late ticks do not add up.
      check_at = now - check_at < kFrameMs ? check_at + kFrameMs : now + kFrameMs;
    }
    size_t n = phone.log().size();
    bool log_changed = n != log_size;
    log_size = n;
    if (log_changed || files_dirty || ended) hot_until = now + 1000;  // the program is at work
    std::string results_event, state_event;
    if (log_changed || files_dirty || fresh) {
      std::string s = file_stamp(phone, kPcbaResultFile) + " " + file_stamp(phone, kPhoneResultFile);
      if (s != stamps || results.empty()) {
        stamps = s;
        results = results_json(phone);
        results_event = sse("results", results);
      }
    }
    if (state_changed.exchange(false) || files_dirty || fresh) {
      std::string before = state;
      state_json(&state);
      if (state != before) state_event = sse("state", state);
      std::string v = values_json();
      if (v != values_sent) state_event += sse("values", v);
      values_sent = v;
      std::string l = lists_json();
      if (l != lists_sent) state_event += sse("lists", l);
      lists_sent = l;
    }
    std::string outputs_event;
    if (log_changed || files_dirty || ended || fresh || outputs.empty()) {
      Json j = outputs_json(phone);
      j["phone"] = phone_phase();
      j["audio"] = audio_text();
      std::string o = dump(j);
      if (o != outputs) outputs_event = sse("outputs", o);
      outputs = o;
    }
    long long next = LLONG_MAX;
    for (auto& [id, st] : streams) {
      std::string out;
      if (!st.started) {
        st.log_next = n > kInitialLogLines ? n - kInitialLogLines : 0;
        out += sse("results", results);
        if (!state.empty()) out += sse("state", state);
        if (!values_sent.empty()) out += sse("values", values_sent);
        if (!lists_sent.empty()) out += sse("lists", lists_sent);
        out += sse("outputs", outputs);
      } else {
        out += results_event + state_event + outputs_event;
      }
      if (st.log_next < n) {
        std::vector<LogLine> lines = phone.log().since(st.log_next, &st.log_next);
        if (!lines.empty()) {
          Json texts = Json::array();
          for (const LogLine& l : lines) texts.push_back(threadtime(l));
          Json data = {
              {"first", st.log_next}, {"total", st.log_next + lines.size()}, {"lines", std::move(texts)}};
          out += sse("log", dump(data));
          st.log_next += lines.size();
        }
      }
      // A new frame when the client has taken the last one (the drained
      // stream calls the tick), at most ~30 a second.
      if (st.frame != frames.version() && server->stream_backlog(id) == 0) {
        if (now - st.frame_at >= kFrameMs || !st.started) {
          out += frames.event_since(st.frame, pans);
          st.frame = frames.version();
          st.frame_at = now - st.frame_at < 2 * kFrameMs ? st.frame_at + kFrameMs : now;
        } else {
          next = std::min(next, st.frame_at + kFrameMs);
        }
      }
      st.started = true;
      if (!out.empty()) server->stream_write(id, out);
    }
    now = now_ms();
    rearm_after(log_fd, &log_rearm_at, now);
    rearm_after(tree.fd(), &tree_rearm_at, now);
    if (log_rearm_at != 0) next = std::min(next, log_rearm_at);
    if (tree_rearm_at != 0) next = std::min(next, tree_rearm_at);
    if (now < hot_until) next = std::min(next, std::max(check_at, now + 1));
    if (next == LLONG_MAX) return -1;  // still: only a source wakes us
    return static_cast<int>(std::clamp<long long>(next - now, 1, 1000));
  }

  // Wakes the server on every pan; it sleeps in the kernel in between.
  void watch_pans() {
    const Framebuffer& fb = phone.framebuffer();
    uint32_t seen = fb.pan_count();
    while (!pans_stop.load()) {
      uint32_t p = fb.pan_count();
      if (p != seen) {
        seen = p;
        if (stream_count.load() > 0) server->wake();
        continue;
      }
      fb.wait_pan(seen, -1);
    }
    pans_exited = true;
  }

  // A frame time: at most ~30 frames a second (a little over, so that the
  // millisecond ticks do not round a busy screen below 30).
  static constexpr int kFrameMs = 32;
};

BrowserView::BrowserView(Script& script) : impl_(std::make_unique<Impl>(script)) {}

BrowserView::~BrowserView() { stop(); }

bool BrowserView::start(const std::string& host, int port, std::string* error) {
  Impl& m = *impl_;
  if (!random_token(&m.token)) {
    *error = "no random bytes for the token";
    return false;
  }
  m.commands = std::make_unique<Worker>();
  m.readers = std::make_unique<Worker>();
  m.server = std::make_unique<http::Server>(
      http::Limits{},
      std::vector<std::pair<std::string, std::string>>{
          {"X-Content-Type-Options", "nosniff"},
          // Nothing but the page's own files and requests, and no framing by others.
          {"Content-Security-Policy",
           "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self' blob:; connect-src "
           "'self'; "
           "frame-ancestors 'none'; base-uri 'none'; form-action 'none'"},
          {"Referrer-Policy", "no-referrer"},
      },
      [&m](http::Request& req, http::Server::Id id) { m.handle(req, id); }, [&m] { return m.tick(); });
  m.host = host;
  if (!m.server->listen(host, port, &m.port, error)) return false;
  // The sources that wake the server (see Impl::tick).
  m.log_fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (m.log_fd >= 0) {
    m.server->watch_fd(m.log_fd);
    m.phone.log().set_added_hook([&m] {
      if (!m.log_armed.exchange(false)) return;
      uint64_t one = 1;
      (void)!::write(m.log_fd, &one, sizeof one);
    });
  }
  if (m.tree.start(m.phone.root())) m.server->watch_fd(m.tree.fd());
  m.pan_thread = std::thread([&m] { m.watch_pans(); });
  pthread_setname_np(m.pan_thread.native_handle(), "ft-view-pans");
  m.server->start();
  return true;
}

std::string BrowserView::url() const {
  const Impl& m = *impl_;
  std::string h = m.host.find(':') != std::string::npos ? "[" + m.host + "]" : m.host;
  if (h == "0.0.0.0") h = "127.0.0.1";
  return "http://" + h + ":" + std::to_string(m.port) + "/?token=" + m.token;
}

void BrowserView::stop() {
  Impl& m = *impl_;
  if (!m.server) return;
  if (m.pan_thread.joinable()) {
    // A wake sent before the watcher sleeps is lost: sent again until it is out.
    m.pans_stop = true;
    while (!m.pans_exited.load()) {
      m.phone.framebuffer().wake_pan_waiters();
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    m.pan_thread.join();
  }
  m.phone.log().set_added_hook(nullptr);
  m.server->stop();
  // The workers finish the job they run (a command answers to no one now).
  m.commands.reset();
  m.readers.reset();
  m.server.reset();
  if (m.log_fd >= 0) close(m.log_fd);
  if (m.pid_fd >= 0) close(m.pid_fd);
  m.log_fd = m.pid_fd = -1;
}

}  // namespace sim

// The entry points the phone looks up once it has loaded this module (see
// sim/serve_module.h).
extern "C" {

void* ft_serve_start(sim::Script* script, const char* host, int port, std::string* url, std::string* error) {
  auto* view = new sim::BrowserView(*script);
  if (!view->start(host, port, error)) {
    delete view;
    return nullptr;
  }
  *url = view->url();
  return view;
}

void ft_serve_stop(void* view) { delete static_cast<sim::BrowserView*>(view); }

}  // extern "C"
