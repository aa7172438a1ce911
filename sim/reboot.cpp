#include "sim/reboot.h"

#include <android/log.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <cstring>

#include "core/log_capture.h"
#include "sim/app_log.h"
#include "sim/app_platform.h"
#include "sim/module.h"
#include "sim/script.h"

namespace fs = std::filesystem;

namespace sim {
namespace {

constexpr int kDefaultRebootWaitMs = 10000;
constexpr int kShutdownGraceMs = 5000;  // for the process to end after its request

struct Reboot {
  size_t notice;  // index of the program's "reboot REASON" notice
  std::string reason;
  bool awaited = false;
};

// Everything one phone needs; lives from attach to detach.
struct PhoneState {
  explicit PhoneState(Phone& p) : phone(p) {}
  Phone& phone;
  std::thread watcher;
  std::atomic<bool> stop{false};

  std::mutex mutex;  // guards reboots and wait_cursor
  std::condition_variable cv;
  std::vector<Reboot> reboots;  // handled ones, in order
  size_t wait_cursor = 0;       // notice index after the last awaited reboot

  std::mutex restart_mutex;  // one restart at a time (reboot or `restart`)

  std::mutex capture_mutex;  // guards the log reader
  int capture_fd = -1;
  int capture_pid = 0;
  // Lines of the running program's process logged before its reader started:
  // the reader writes its log buffer first, as the phone's does.
  std::vector<LogLine> backlog;
  static constexpr size_t kBacklogLines = 4096;
};

void phone_log(Phone& phone, const std::string& text) {
  LogLine l;
  l.priority = ANDROID_LOG_INFO;
  l.tag = "sim";
  l.text = text;
  struct timeval tv;
  gettimeofday(&tv, nullptr);
  l.time_ms = static_cast<long long>(tv.tv_sec) * 1000 + tv.tv_usec / 1000;
  phone.log().add(std::move(l));
  std::cerr << "factorytest-sim: " << text << "\n";
}

// What the phone's recovery leaves of /data after wiping it: the folders that
// the phone's start-up makes again before the program runs.
void wipe_data(Phone& phone) {
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(phone.tree_path("/data"), ec))
    fs::remove_all(entry.path(), ec);
  phone.make_dir("/data/local");
  phone.make_dir("/data/misc");
}

// Whether the recovery command file holds the wipe command: the phone's
// recovery reads its arguments one a line (a zero byte ends one too) and
// wipes /data only when told to. A file that is not a regular one of its own
// (a link, a FIFO, a folder) is not read.
bool wipe_requested(Phone& phone) {
  const std::string path = phone.tree_path("/cache/recovery/command");
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st;
  std::string text;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    char buf[4096];
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) text.assign(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find_first_of(std::string("\n\0", 2), start);
    if (end == std::string::npos) end = text.size();
    if (text.compare(start, end - start, "--wipe_data") == 0) return true;
    start = end + 1;
  }
  return false;
}

class RebootModule : public Module {
 public:
  void attach(Phone& phone) override {
    auto state = std::make_unique<PhoneState>(phone);
    PhoneState* st = state.get();
    phone.log().set_listener([st](const LogLine& line) { log_reader(st, line); });
    st->watcher = std::thread([st] { watch(st); });
    std::lock_guard<std::mutex> lock(mutex_);
    states_[&phone] = std::move(state);
  }

  void detach(Phone& phone) override {
    std::unique_ptr<PhoneState> state;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      auto it = states_.find(&phone);
      if (it == states_.end()) return;
      state = std::move(it->second);
      states_.erase(it);
    }
    phone.log().set_listener(nullptr);
    state->stop = true;
    phone.wake_notice_waiters();
    if (state->watcher.joinable()) state->watcher.join();
    if (state->capture_fd >= 0) close(state->capture_fd);
  }

  void add_commands(std::vector<Command>& c) override {
    c.push_back({"restart", "restart", [this](Script& s, const auto& a, std::string* e) {
                   if (a.size() != 1) {
                     *e = "usage: restart";
                     return false;
                   }
                   PhoneState* st = state(s.phone());
                   if (st == nullptr) {
                     *e = "the phone is not up";
                     return false;
                   }
                   std::lock_guard<std::mutex> lock(st->restart_mutex);
                   std::string exe = s.phone().program_exe();
                   s.phone().stop_program();
                   return s.phone().start_program(exe.empty() ? s.self_exe() : exe, e);
                 }});
    c.push_back({"wait-reboot", "wait-reboot [REASON] [TIMEOUT_MS]",
                 [this](Script& s, const auto& a, std::string* e) { return wait_reboot(s, a, e); }});
  }

  int exit_status(Phone& phone) {
    PhoneState* st = state(phone);
    if (st == nullptr) return 0;
    std::lock_guard<std::mutex> lock(st->mutex);
    for (const Reboot& r : st->reboots) {
      if (r.reason == "recovery" && !r.awaited) return kUnawaitedRecoveryStatus;
    }
    return 0;
  }

 private:
  PhoneState* state(Phone& phone) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = states_.find(&phone);
    return it == states_.end() ? nullptr : it->second.get();
  }

  // The emulated log reader: at the program's marker line it writes what its
  // buffer holds of that program's process (the lines logged so far), then
  // every later line, in thread-time form. It keeps writing to the file it
  // opened, as the phone's reader does, also when the file is renamed at the
  // next start.
  static void log_reader(PhoneState* st, const LogLine& line) {
    std::lock_guard<std::mutex> lock(st->capture_mutex);
    if (line.tag == "sim" && line.text.rfind(kLogReaderMarker, 0) == 0) {
      if (line.text.substr(strlen(kLogReaderMarker)) != kCurrentLog) return;
      if (st->capture_fd >= 0) close(st->capture_fd);
      std::string path = st->phone.tree_path(kCurrentLog);
      // As the program left it: a link or FIFO planted in its place is not
      // followed or waited on.
      st->capture_fd =
          ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666);
      struct stat cst;
      if (st->capture_fd >= 0 && (::fstat(st->capture_fd, &cst) != 0 || !S_ISREG(cst.st_mode))) {
        ::close(st->capture_fd);
        st->capture_fd = -1;
      }
      st->capture_pid = line.pid;
      std::string text;
      for (const LogLine& l : st->backlog) {
        if (l.pid == line.pid) text += threadtime(l) + "\n";
      }
      st->backlog.clear();
      if (st->capture_fd >= 0) (void)!::write(st->capture_fd, text.data(), text.size());
      return;
    }
    if (st->capture_fd < 0 || line.pid != st->capture_pid) {
      if (line.pid == 0) return;  // the phone's own lines are not the program's
      if (!st->backlog.empty() && st->backlog.back().pid != line.pid) st->backlog.clear();
      if (st->backlog.size() < PhoneState::kBacklogLines) st->backlog.push_back(line);
      return;
    }
    std::string text = threadtime(line) + "\n";
    (void)!::write(st->capture_fd, text.data(), text.size());
  }

  // Carries out the program's reboot requests in order. It sleeps until a
  // notice comes or detach wakes it: an idle phone costs no wake-ups.
  static void watch(PhoneState* st) {
    constexpr int kHourMs = 3600 * 1000;
    size_t next = 0;
    while (!st->stop) {
      int i = st->phone.wait_notice("reboot ", next, kHourMs, &st->stop);
      if (i < 0) continue;
      next = static_cast<size_t>(i) + 1;
      std::vector<std::string> notices = st->phone.notices();
      std::string reason = notices[static_cast<size_t>(i)].substr(strlen("reboot "));
      reboot(st, reason);
      {
        std::lock_guard<std::mutex> lock(st->mutex);
        st->reboots.push_back({static_cast<size_t>(i), reason, false});
      }
      st->cv.notify_all();
    }
  }

  static void reboot(PhoneState* st, const std::string& reason) {
    Phone& phone = st->phone;
    std::lock_guard<std::mutex> lock(st->restart_mutex);
    std::string exe = phone.program_exe();
    if (exe.empty()) {  // the program runs inside a test process: nothing to restart
      phone_log(phone, "virtual phone: reboot \"" + reason + "\" recorded (no program process)");
      return;
    }
    if (phone.wait_program_exit(kShutdownGraceMs) == -1) phone.stop_program();
    if (reason == "recovery" && wipe_requested(phone)) {
      wipe_data(phone);
      phone_log(phone,
                "virtual phone: rebooted into recovery: /data wiped (/productinfo and "
                "/cache/recovery/command kept)");
    } else if (reason == "recovery") {
      phone_log(phone, "virtual phone: rebooted into recovery: no wipe command, /data kept");
    } else {
      phone_log(phone, "virtual phone: rebooted (reason \"" + reason + "\")");
    }
    std::string error;
    if (!phone.start_program(exe, &error)) phone_log(phone, "virtual phone: restart failed: " + error);
  }

  bool wait_reboot(Script& s, const std::vector<std::string>& a, std::string* e) {
    const char* usage = "usage: wait-reboot [REASON] [TIMEOUT_MS]";
    if (a.size() > 3) {
      *e = usage;
      return false;
    }
    std::string reason;
    long ms = kDefaultRebootWaitMs;
    bool any_reason = true;
    if (a.size() == 2) {
      if (!Script::parse_int(a[1], &ms)) {
        ms = kDefaultRebootWaitMs;
        reason = a[1];
        any_reason = false;
      }
    } else if (a.size() == 3) {
      reason = a[1];
      any_reason = false;
      if (!Script::parse_int(a[2], &ms)) {
        *e = "bad time-out: " + a[2];
        return false;
      }
    }
    if (ms < 0) {
      *e = "bad time-out";
      return false;
    }
    PhoneState* st = state(s.phone());
    if (st == nullptr) {
      *e = "the phone is not up";
      return false;
    }
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    std::unique_lock<std::mutex> lock(st->mutex);
    for (;;) {
      for (Reboot& r : st->reboots) {
        if (r.notice < st->wait_cursor) continue;
        st->wait_cursor = r.notice + 1;
        if (!any_reason && r.reason != reason) {
          *e = "the program asked for a reboot with reason \"" + r.reason + "\"";
          return false;
        }
        r.awaited = true;
        return true;
      }
      if (st->cv.wait_until(lock, deadline) == std::cv_status::timeout) {
        bool late = false;
        for (const Reboot& r : st->reboots) late = late || r.notice >= st->wait_cursor;
        if (late) continue;
        *e = "no reboot request within " + std::to_string(ms) + " ms";
        return false;
      }
    }
  }

  std::mutex mutex_;
  std::map<Phone*, std::unique_ptr<PhoneState>> states_;
};

RebootModule* g_module = nullptr;

bool register_reboot_module() {
  auto m = std::make_unique<RebootModule>();
  g_module = m.get();
  return register_module(std::move(m));
}

const bool registered = register_reboot_module();

}  // namespace

int reboot_exit_status(Phone& phone) { return g_module ? g_module->exit_status(phone) : 0; }

}  // namespace sim
