/*
 * Runs a virtual phone: keeps its device tree in a host folder, lets the registered modules add
 * their hardware, and runs the program as a child process or inside this one. The modules attach
 * before the watcher thread or the program starts, since attaching fills the lists both work from.
 * The program's log lines and notices come over two socket pairs; a reader thread moves them to
 * the log store and the notice list, where callers wait for them. Process state is guarded by
 * process_mutex_, notices by notices_mutex_. The destructor ends the threads and the program
 * before it closes the descriptors they use.
 */
#include "sim/phone.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/sockios.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/paths.h"
#include "platform/platform.h"
#include "sim/app_log.h"
#include "sim/app_platform.h"
#include "sim/framebuffer.h"
#include "sim/module.h"

namespace fs = std::filesystem;

namespace sim {

// ---------------------------------------------------------------- modules

namespace {
// Modules register from static initialisers in other files, whose order is not fixed; a list made
// on first use exists whichever of them runs first.
std::vector<std::unique_ptr<Module>>& module_list() {
  static std::vector<std::unique_ptr<Module>> m;
  return m;
}

// On an error is_empty gives false, so a folder that cannot be read gets no new tree.
bool dir_is_empty(const std::string& path) {
  std::error_code ec;
  return fs::is_empty(path, ec);
}

// The process number keeps simulators that run side by side apart, as in "ftsim.4321.". Call it in
// the parent only: after fork the number would be the child's.
std::string socket_prefix() { return "ftsim." + std::to_string(getpid()) + "."; }
}  // namespace

// Returns true so that a namespace-scope constant can be initialised with the call, which is how
// modules register before main.
bool register_module(std::unique_ptr<Module> module) {
  module_list().push_back(std::move(module));
  return true;
}

// The pointers are borrowed from the list, which keeps ownership. Hooks run in the order of
// registration.
std::vector<Module*> modules() {
  std::vector<Module*> out;
  for (auto& m : module_list()) out.push_back(m.get());
  return out;
}

// ---------------------------------------------------------------- Phone

struct Phone::InProcess {
  std::unique_ptr<AppPlatform> app;
};

Phone::Phone(Options options) : options_(std::move(options)) {
  if (options_.root.empty()) {
    char tmpl[] = "/tmp/ftsim-XXXXXX";
    const char* tmpdir = getenv("TMPDIR");
    // An unset or empty TMPDIR counts as /tmp. mkdtemp writes the final name over the X's, so it
    // needs a writable buffer that ends in a zero.
    std::string t = std::string(tmpdir && *tmpdir ? tmpdir : "/tmp") + "/ftsim-XXXXXX";
    std::vector<char> buf(t.begin(), t.end());
    buf.push_back('\0');
    char* made = mkdtemp(buf.data());
    root_ = made ? made : mkdtemp(tmpl);
    temporary_ = true;
  } else {
    std::error_code ec;
    fs::create_directories(options_.root, ec);
    // An absolute path stays valid whatever folder a process works in. Trailing slashes go, since
    // tree_path adds its own: "/tmp/p/" becomes "/tmp/p".
    root_ = fs::absolute(options_.root).lexically_normal().string();
    while (root_.size() > 1 && root_.back() == '/') root_.pop_back();
  }
  ft::set_socket_prefix(socket_prefix());
  // A folder that already holds something is taken as it is, so changes from an earlier run
  // survive and no defaults are written over them.
  if (dir_is_empty(root_)) create_tree();

  fb_ = std::make_unique<Framebuffer>(options_.width, options_.height, options_.bpp);
  devices_.push_back(fb_->spec());
  for (Module* m : modules()) m->attach(*this);
  // The thread starts only now because watch_loop copies the list of sockets once; one added later
  // would not be polled. The eventfd is what the destructor uses to end it.
  if (!watched_.empty()) {
    watch_wake_ = eventfd(0, EFD_CLOEXEC);
    if (watch_wake_ >= 0) watcher_ = std::thread(&Phone::watch_loop, this);
  }

  int log_pair[2], ev_pair[2];
  // SOCK_SEQPACKET keeps packet borders, so one recv gives one log line or notice. End 0 of each
  // pair belongs to the reader thread, which closes it; end 1 stays here and is passed on to the
  // program.
  if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, log_pair) == 0 &&
      socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ev_pair) == 0) {
    log_fd_ = log_pair[1];
    events_fd_ = ev_pair[1];
    reader_ = std::thread(&Phone::reader_loop, this, log_pair[0], ev_pair[0]);
  }
}

Phone::~Phone() {
  // The watcher goes first: its callbacks come from the modules, which are detached next.
  if (watcher_.joinable()) {
    uint64_t one = 1;
    (void)!::write(watch_wake_, &one, sizeof one);
    watcher_.join();
  }
  if (watch_wake_ >= 0) close(watch_wake_);
  for (Module* m : modules()) m->detach(*this);
  log_.set_listener(nullptr);
  detach_in_process();
  // Comes after the modules' detach, yet still calls their program_stopped, so a module must stand
  // that call once detached.
  stop_program();
  // Shutting down our ends makes the reader's recv return 0, on which it closes its own ends and
  // returns. The descriptors are closed only after the join.
  if (log_fd_ >= 0) shutdown(log_fd_, SHUT_RDWR);
  if (events_fd_ >= 0) shutdown(events_fd_, SHUT_RDWR);
  if (reader_.joinable()) reader_.join();
  if (log_fd_ >= 0) close(log_fd_);
  if (events_fd_ >= 0) close(events_fd_);
  for (int fd : kept_fds_) close(fd);
  fb_.reset();
  if (temporary_ && !options_.keep) {
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
}

// "proc/version" and "/proc/version" give the same host path.
std::string Phone::tree_path(const std::string& phone_path) const {
  if (phone_path.empty() || phone_path[0] != '/') return root_ + "/" + phone_path;
  return root_ + phone_path;
}

// False when the temporary file cannot be opened or written, or the rename fails.
bool Phone::write_file(const std::string& phone_path, const std::string& content, mode_t mode) {
  std::string p = tree_path(phone_path);
  std::error_code ec;
  fs::create_directories(fs::path(p).parent_path(), ec);
  // The temporary file lies in the same folder as its target, as rename cannot cross file systems.
  std::string tmp = p + ".simtmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    if (!out) return false;
  }
  // The stream is closed by the end of its block before this. chmod sets the mode exactly, where
  // creation alone would be subject to the umask.
  chmod(tmp.c_str(), mode);
  // Replace in one step, so that the program never reads a half-written file.
  return rename(tmp.c_str(), p.c_str()) == 0;
}

// *content is left alone when the file cannot be opened. An empty file is a success and gives an
// empty string.
bool Phone::read_file(const std::string& phone_path, std::string* content) const {
  std::ifstream in(tree_path(phone_path), std::ios::binary);
  if (!in) return false;
  std::ostringstream ss;
  ss << in.rdbuf();
  *content = ss.str();
  return true;
}

bool Phone::make_dir(const std::string& phone_path) {
  std::error_code ec;
  fs::create_directories(tree_path(phone_path), ec);
  return !ec;
}

// Removes folders with their contents; a path that does not exist counts as success.
bool Phone::remove(const std::string& phone_path) {
  std::error_code ec;
  fs::remove_all(tree_path(phone_path), ec);
  return !ec;
}

bool Phone::set_property(const std::string& key, const std::string& value) {
  // The ft path root is shared by the whole process, so it points at this phone's tree only for
  // the call and is then put back.
  std::string saved = ft::path_root();
  ft::set_path_root(root_);
  int r = ft::write_property_file(ft::kPropertyFile, key.c_str(), value.c_str());
  ft::set_path_root(saved);
  return r == 0;
}

// A negative result from the reader gives def; a property that is present but empty gives the
// empty string.
std::string Phone::property(const std::string& key, const std::string& def) const {
  std::string saved = ft::path_root();
  ft::set_path_root(root_);
  char value[256];
  int n = ft::read_property_file(ft::kPropertyFile, key.c_str(), value, sizeof value);
  ft::set_path_root(saved);
  return n >= 0 ? std::string(value) : def;
}

void Phone::add_device(DeviceSpec spec) { devices_.push_back(std::move(spec)); }
void Phone::keep_fd(int fd) { kept_fds_.push_back(fd); }

void Phone::watch_socket(int fd, std::function<void()> readable) { watched_.emplace_back(fd, std::move(readable)); }

// Runs on watcher_ until the eventfd is written. Slot 0 is that eventfd, so slot i belongs to
// watched_[i - 1]; the list must not change while the loop runs.
void Phone::watch_loop() {
  std::vector<struct pollfd> p = {{watch_wake_, POLLIN, 0}};
  for (const auto& w : watched_) p.push_back({w.first, POLLIN, 0});
  for (;;) {
    if (poll(p.data(), p.size(), -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (p[0].revents) return;
    for (size_t i = 1; i < p.size(); i++) {
      if (p[i].revents & POLLIN) watched_[i - 1].second();
      // A socket that fails or whose far end is gone would wake the poll
      // for ever: it is watched no more.
      if (p[i].revents & (POLLERR | POLLHUP | POLLNVAL)) p[i].fd = -1;
    }
  }
}

void Phone::add_input_check(std::function<bool()> all_read) { input_checks_.push_back(std::move(all_read)); }

bool Phone::program_waits_for_key() {
  // Every notice the program has sent is in: none waits in the socket.
  int unread = 0;
  if (events_fd_ >= 0 && ioctl(events_fd_, SIOCOUTQ, &unread) == 0 && unread > 0) return false;
  std::lock_guard<std::mutex> lock(notices_mutex_);
  // Searched from the newest back, as only the last word counts: after "key-wait", "key-queued"
  // the answer is false, and true again once another "key-wait" comes. Other notices are passed
  // over, and with neither word the answer is false.
  for (size_t i = notices_.size(); i-- > 0;) {
    if (notices_[i] == "key-wait") return true;
    if (notices_[i] == "key-queued") return false;
  }
  return false;
}

// Reads the state of each thread from /proc and stops at the first busy one. It is a snapshot: a
// thread may change state right after it was read.
bool Phone::program_busy() {
  const pid_t pid = pid_.load();
  if (pid <= 0) return false;
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  DIR* d = opendir(tasks.c_str());
  if (d == nullptr) return false;  // gone: nothing more will come from it
  bool busy = false;
  char buf[512];
  while (!busy) {
    const dirent* e = readdir(d);
    if (e == nullptr) break;
    if (e->d_name[0] == '.') continue;
    const int fd = open((tasks + "/" + e->d_name + "/stat").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;  // a thread that has just ended
    const ssize_t n = read(fd, buf, sizeof buf - 1);
    close(fd);
    if (n <= 0) continue;
    buf[n] = '\0';
    // "TID (NAME) STATE ...": the name may hold anything, so the state is
    // found after the last ')'.
    const char* close_paren = strrchr(buf, ')');
    if (close_paren == nullptr || close_paren[1] != ' ') continue;
    // For "812 (a) b) S 1 ..." the last ')' is the one after b, and two characters on stands S, a
    // sleeping thread, which is not busy.
    const char state = close_paren[2];
    busy = state == 'R' || state == 'D' || state == 'T' || state == 't';
  }
  closedir(d);
  return busy;
}

// Stops at the first check that says no; with no checks the answer is true.
bool Phone::inputs_read() {
  for (const auto& check : input_checks_) {
    if (!check()) return false;
  }
  return true;
}

// Called from the constructor for an empty folder only. The modules come last, so they find the
// common folders in place and may replace files written here.
void Phone::create_tree() {
  for (const char* d : {"/productinfo", "/data/local", "/data/misc", "/cache", "/system/lib/hw",
                        "/dev/input", "/dev/graphics", "/dev/block", "/proc", "/sys/class",
                        "/sys/devices", "/storage", "/mnt"}) {
    make_dir(d);
  }
  // Placeholders of the device nodes the virtual phone serves, so that the
  // tree shows what a phone would have.
  write_file("/dev/graphics/fb0", "");
  write_file("/proc/cmdline", "console=ttyS1,115200n8 androidboot.mode=factorytest\n");
  write_file("/proc/version",
             "Linux version 3.10.65 (builder@factory) (gcc version 4.9) #1 SMP PREEMPT\n");
  write_file("/factorytest.prop",
             "# System properties of the virtual phone (key=value)\n"
             "ro.product.model=Zelvane V1\n"
             "ro.build.version.release=4.4.4\n"
             "ro.board.platform=sim\n");
  for (Module* m : modules()) m->create_tree(*this);
}

void Phone::reader_loop(int log_fd, int events_fd) {
  struct pollfd pfd[2] = {{log_fd, POLLIN, 0}, {events_fd, POLLIN, 0}};
  // A packet longer than this buffer would be cut to its size, as recv drops the rest of a
  // SOCK_SEQPACKET packet.
  std::vector<char> buf(65536);
  int open_fds = 2;
  while (open_fds > 0) {
    if (poll(pfd, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    // Notices first, all of them: one the program sent before a log line is
    // then stored before that line, so that a script which has seen the line
    // finds the notice.
    for (int i : {1, 0}) {
      while (pfd[i].fd >= 0 && (pfd[i].revents & (POLLIN | POLLHUP | POLLERR))) {
        // MSG_DONTWAIT lets the inner loop empty the notices' socket: it ends with EAGAIN instead
        // of sleeping while log lines wait.
        ssize_t n = recv(pfd[i].fd, buf.data(), buf.size(), MSG_DONTWAIT);
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) break;
        if (n <= 0) {  // our own end was shut down: the phone is going away
          close(pfd[i].fd);
          // poll passes over a negative descriptor, so the other socket is still served until it
          // ends too.
          pfd[i].fd = -1;
          open_fds--;
          break;
        }
        std::string packet(buf.data(), static_cast<size_t>(n));
        if (i == 0) {
          LogLine line;
          // A packet that does not decode as a log line is dropped.
          if (decode_log_line(packet, &line)) log_.add(std::move(line));
          break;  // one line, then the notices again
        }
        while (!packet.empty() && packet.back() == '\n') packet.pop_back();
        {
          // The lock is released before the notify, so a woken waiter can take it at once.
          std::lock_guard<std::mutex> lock(notices_mutex_);
          notices_.push_back(packet);
        }
        notices_cv_.notify_all();
      }
    }
  }
}

std::vector<std::string> Phone::notices() {
  std::lock_guard<std::mutex> lock(notices_mutex_);
  return notices_;
}

// Notices are only ever appended, so an index stays valid, and a caller gets the next match by
// passing the last index + 1. A timeout of 0 still looks once at what is there. When *cancel is
// set it wins over a match and gives -1.
int Phone::wait_notice(const std::string& prefix, size_t from, int timeout_ms,
                       const std::atomic<bool>* cancel) {
  std::unique_lock<std::mutex> lock(notices_mutex_);
  int found = -1;
  notices_cv_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] {
    if (cancel != nullptr && cancel->load()) return true;
    for (size_t i = from; i < notices_.size(); i++) {
      if (notices_[i].rfind(prefix, 0) == 0) {
        found = static_cast<int>(i);
        return true;
      }
    }
    return false;
  });
  return found;
}

void Phone::wake_notice_waiters() {
  {
    std::lock_guard<std::mutex> lock(notices_mutex_);  // a waiter is then asleep or sees the flag
  }
  notices_cv_.notify_all();
}

std::string Phone::program_exe() {
  std::lock_guard<std::recursive_mutex> lock(process_mutex_);
  return exe_;
}

bool Phone::start_program(const std::string& self_exe, std::string* error) {
  std::lock_guard<std::recursive_mutex> lock(process_mutex_);
  if (program_running()) {
    *error = "the program is already running";
    return false;
  }
  // Everything the child needs is prepared before fork: after it, only
  // async-signal-safe calls until exec.
  std::vector<std::string> env_strings;
  for (char** e = environ; *e; e++) {
    // Inherited FTSIM_ variables are left out, so that each one set below appears once and no
    // outer simulator's value gets through.
    if (strncmp(*e, "FTSIM_", 6) != 0) env_strings.emplace_back(*e);
  }
  env_strings.push_back("FTSIM_ROOT=" + root_);
  env_strings.push_back("FTSIM_DEVICES=" + encode_specs(devices_));
  env_strings.push_back("FTSIM_LOG_FD=" + std::to_string(log_fd_));
  env_strings.push_back("FTSIM_EVENTS_FD=" + std::to_string(events_fd_));
  env_strings.push_back("FTSIM_SOCKET_PREFIX=" + socket_prefix());
  std::vector<char*> envp;
  // envp points into the strings, so nothing may be added to env_strings from here on: growing the
  // vector would move them.
  for (auto& s : env_strings) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::string arg0 = "factorytest-sim", arg1 = "--app";
  char* argv[] = {arg0.data(), arg1.data(), nullptr};
  std::vector<int> inherit = {log_fd_, events_fd_};
  for (const auto& d : devices_) inherit.push_back(d.app_fd);

  // Worked out before fork for the child's fallback loop, and capped so that an unlimited or huge
  // limit does not make that loop endless.
  int max_fd = static_cast<int>(sysconf(_SC_OPEN_MAX));
  if (max_fd < 0 || max_fd > 65536) max_fd = 65536;

  // Taken before fork, so that even the first line of the new program lies at or after this index.
  program_log_start_ = log_.size();
  pid_t pid = fork();
  if (pid < 0) {
    *error = std::string("fork: ") + strerror(errno);
    return false;
  }
  if (pid == 0) {
    // The program gets its own descriptors and no others of this process (a
    // browser view's sockets, say), and the default SIGPIPE that a phone's
    // process starts with, whatever this process set for itself.
    if (close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) != 0) {
      for (int fd = 3; fd < max_fd; fd++) fcntl(fd, F_SETFD, FD_CLOEXEC);
    }
    signal(SIGPIPE, SIG_DFL);
    // Must come after the step that marks everything close-on-exec: it clears the mark on the
    // descriptors the program is meant to get.
    for (int fd : inherit) fcntl(fd, F_SETFD, 0);
    // The child cannot report through *error, so its exit status tells: 126 when the folder cannot
    // be entered, 127 when exec fails. start_program has returned true in both cases.
    if (chdir(root_.c_str()) != 0) _exit(126);
    execve(self_exe.c_str(), argv, envp.data());
    _exit(127);
  }
  pid_ = pid;
  exe_ = self_exe;
  // Called with process_mutex_ held; it is recursive, so a module may call back into
  // program_running or stop_program from this thread.
  for (Module* m : modules()) m->program_started(*this);
  return true;
}

// Not a plain query: the call that finds the process ended also reaps it, stores its status and
// tells the modules.
bool Phone::program_running() {
  std::lock_guard<std::recursive_mutex> lock(process_mutex_);
  if (pid_ <= 0) return false;
  int status;
  pid_t r = waitpid(pid_, &status, WNOHANG);
  if (r == 0) return true;
  last_status_ = status;
  // Cleared before the modules are told, so a nested call returns at once and they are told once
  // per process.
  pid_ = -1;
  for (Module* m : modules()) m->program_stopped(*this);
  return false;
}

// Asks every 5 ms without holding the lock between checks, so another thread can stop or restart
// the program meanwhile. If none has ever run, the result is the initial status 0.
int Phone::wait_program_exit(int timeout_ms) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (program_running()) {
    if (std::chrono::steady_clock::now() >= deadline) return -1;
    usleep(5000);
  }
  std::lock_guard<std::recursive_mutex> lock(process_mutex_);
  return last_status_;
}

void Phone::stop_program() {
  std::lock_guard<std::recursive_mutex> lock(process_mutex_);
  if (pid_ <= 0) return;
  // SIGKILL ends a process that is stopped by SIGSTOP too, so the blocking waitpid below does not
  // hang on a paused program.
  kill(pid_, SIGKILL);
  int status;
  if (waitpid(pid_, &status, 0) == pid_) last_status_ = status;
  pid_ = -1;
  for (Module* m : modules()) m->program_stopped(*this);
}

// Does nothing when already attached.
void Phone::attach_in_process() {
  if (in_process_) return;
  in_process_ = std::make_unique<InProcess>();
  in_process_->app = std::make_unique<AppPlatform>(root_, devices_, events_fd_);
  // A reboot asked for by the program does nothing here, since it shares its process with the
  // tests.
  in_process_->app->on_reboot = [](unsigned, const std::string&) {};
  in_process_->app->install();
  route_log_to_store(&log_);
}

void Phone::detach_in_process() {
  if (!in_process_) return;
  // The global log route and platform are cleared before the object goes, so nothing reaches it
  // once destroyed. Safe to call when not attached.
  route_log_to_store(nullptr);
  ft::set_platform(nullptr);
  ft::set_path_root("");
  in_process_.reset();
}

}  // namespace sim
