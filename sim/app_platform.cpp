#include "sim/app_platform.h"

#include <android/log.h>
#include <cutils/android_reboot.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/log_capture.h"
#include "platform/files.h"
#include "platform/log.h"
#include "platform/paths.h"
#include "sim/clock.h"
#include "sim/storage.h"

namespace sim {

AppPlatform::AppPlatform(std::string root, std::vector<DeviceSpec> devices, int events_fd)
    : root_(std::move(root)), events_fd_(events_fd) {
  for (auto& spec : devices) {
    Device d;
    d.handler = make_device_handler(spec);
    d.spec = std::move(spec);
    devices_.push_back(std::move(d));
  }
}

AppPlatform::~AppPlatform() {
  if (&ft::platform() == this) ft::set_platform(nullptr);
}

void AppPlatform::install() {
  ft::set_path_root(root_);
  ft::set_platform(this);
}

int AppPlatform::open(const char* path, int flags) {
  for (auto& d : devices_) {
    if (d.spec.path != path) continue;
    int fd = fcntl(d.spec.app_fd, F_DUPFD_CLOEXEC, 0);
    if (fd < 0) return -1;
    if (d.handler != nullptr) {
      int own = d.handler->opened(fd, flags);
      if (own != fd) {
        ::close(fd);
        if (own < 0) return -1;
        fd = own;
      }
    }
    std::lock_guard<std::mutex> lock(mutex_);
    open_[fd] = d.handler.get();
    return fd;
  }
  return ft::Platform::open(path, flags);
}

int AppPlatform::close(int fd) {
  DeviceHandler* h = nullptr;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = open_.find(fd);
    if (it != open_.end()) {
      h = it->second;
      open_.erase(it);
    }
  }
  if (h != nullptr && h->closing(fd) < 0) {
    int e = errno;
    ::close(fd);
    errno = e;
    return -1;
  }
  return ::close(fd);
}

DeviceHandler* AppPlatform::handler_of(int fd) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = open_.find(fd);
  return it != open_.end() ? it->second : nullptr;
}

ssize_t AppPlatform::write(int fd, const void* buf, size_t n) {
  if (DeviceHandler* h = handler_of(fd)) {
    ssize_t r = h->written(fd, buf, n);
    if (r != -2) return r;
  }
  return ft::Platform::write(fd, buf, n);
}

ssize_t AppPlatform::read(int fd, void* buf, size_t n) {
  if (DeviceHandler* h = handler_of(fd)) {
    ssize_t r = h->read(fd, buf, n);
    if (r != -2) return r;
  }
  return ft::Platform::read(fd, buf, n);
}

int AppPlatform::poll(struct pollfd* fds, nfds_t n, int timeout_ms) {
  // A descriptor whose handler holds unread events is readable now, though
  // its socket is empty: the others are only looked at, not waited for.
  if (DeviceHandler::held_descriptors.load(std::memory_order_acquire) == 0)
    return ft::Platform::poll(fds, n, timeout_ms);
  std::vector<nfds_t> held;
  for (nfds_t i = 0; i < n; i++) {
    if (!(fds[i].events & POLLIN)) continue;
    if (DeviceHandler* h = handler_of(fds[i].fd); h != nullptr && h->holds_unread(fds[i].fd)) held.push_back(i);
  }
  if (held.empty()) return ft::Platform::poll(fds, n, timeout_ms);
  if (ft::Platform::poll(fds, n, 0) < 0) {
    for (nfds_t i = 0; i < n; i++) fds[i].revents = 0;
  }
  for (nfds_t i : held) fds[i].revents |= POLLIN;
  int ready = 0;
  for (nfds_t i = 0; i < n; i++) ready += fds[i].revents != 0;
  return ready;
}

int AppPlatform::ioctl(int fd, unsigned long request, void* arg) {
  if (DeviceHandler* h = handler_of(fd)) {
    int r = h->ioctl(fd, request, arg);
    if (r != -2) return r;
  }
  return ft::Platform::ioctl(fd, request, arg);
}

std::string attr_escape(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default: out += c;
    }
  }
  return out;
}

std::string attr_unescape(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); i++) {
    if (text[i] != '\\' || i + 1 == text.size()) {
      out += text[i];
      continue;
    }
    switch (text[++i]) {
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case 't': out += '\t'; break;
      case '0': out += '\0'; break;
      default: out += text[i];
    }
  }
  return out;
}

namespace {

// The fault a script set for the attribute at path ("" for none).
std::string attr_fault(const std::string& root, const char* path) {
  if (path == nullptr || path[0] == '\0') return "";
  const std::string phone_path = path[0] == '/' ? std::string(path) : "/" + std::string(path);
  std::string fault;
  if (FILE* f = fopen((root + kAttrFaultDir + phone_path).c_str(), "re")) {
    char line[64] = {};
    if (fgets(line, sizeof line, f) != nullptr) fault = line;
    fclose(f);
  }
  while (!fault.empty() && (fault.back() == '\n' || fault.back() == ' ')) fault.pop_back();
  return fault;
}

}  // namespace

int AppPlatform::read_attr(const char* path, char* buf, size_t n) {
  if (attr_fault(root_, path) == "read-error") {
    ft::UniqueFd fd(ft::open_path(path, O_RDONLY | O_CLOEXEC));
    if (!fd.valid()) return -1;
    errno = EIO;  // opened, but the driver cannot give its value
    return 0;
  }
  if (path != nullptr && path[0] != '\0') {
    std::lock_guard<std::mutex> lock(attr_mutex_);
    // A relative path names the same file as the absolute one: the program
    // runs in the tree's root.
    const std::string phone_path = path[0] == '/' ? std::string(path) : "/" + std::string(path);
    const std::string series = root_ + kAttrSeriesDir + phone_path;
    if (FILE* f = fopen(series.c_str(), "re")) {
      std::vector<std::string> values;
      char* line = nullptr;
      size_t cap = 0;
      ssize_t len;
      while ((len = getline(&line, &cap, f)) >= 0) {
        std::string v(line, static_cast<size_t>(len));
        if (!v.empty() && v.back() == '\n') v.pop_back();
        values.push_back(std::move(v));
      }
      free(line);
      fclose(f);
      if (!values.empty()) {
        // The next reading becomes the attribute's value, so that it stays
        // when the series runs out.
        std::string value = attr_unescape(values.front());
        if (FILE* out = fopen((root_ + phone_path).c_str(), "we")) {
          fwrite(value.data(), 1, value.size(), out);
          fclose(out);
        }
        values.erase(values.begin());
      }
      if (values.empty()) {
        ::unlink(series.c_str());
      } else if (FILE* rest = fopen(series.c_str(), "we")) {
        for (const std::string& v : values) fprintf(rest, "%s\n", v.c_str());
        fclose(rest);
      }
    }
  }
  return ft::Platform::read_attr(path, buf, n);
}

namespace {

// An attribute of the tree written as the kernel's would be: the value
// replaces the file's content. The file is written over and cut only where
// it was longer, not truncated first: ext4 flushes a file truncated and
// written again at its close, so a worker that sets the same attribute every
// round (the charger test's charge switch) would write to the disk each time.
ssize_t write_tree_attr(const char* path, const void* data, size_t n) {
  ft::UniqueFd fd(ft::open_path(path, O_WRONLY | O_CLOEXEC));
  if (!fd.valid()) return -1;
  const ssize_t written = ft::write_all(fd.get(), data, n);
  struct stat st;
  if (written >= 0 && fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > written &&
      ftruncate(fd.get(), written) != 0)
    return -1;
  return written;
}

}  // namespace

ssize_t AppPlatform::write_attr(const char* path, const void* data, size_t n) {
  const std::string fault = attr_fault(root_, path);
  long most = -1;
  if (fault.compare(0, 12, "short-write ") == 0) most = strtol(fault.c_str() + 12, nullptr, 10);
  ssize_t written;
  if (most >= 0 && static_cast<size_t>(most) < n) {
    // The attribute takes the first bytes and refuses the rest.
    written = write_tree_attr(path, data, static_cast<size_t>(most));
    if (written >= 0) errno = EIO;
  } else {
    written = write_tree_attr(path, data, n);
  }
  if (written >= 0 && path != nullptr) {
    notify(std::string("attr-write ") + path + " " +
           attr_escape(std::string(static_cast<const char*>(data), static_cast<size_t>(written))));
  }
  return written;
}

void AppPlatform::menu_shown(const char* title, const char* const* items, int count, int selected) {
  std::string line = "menu-shown " + std::to_string(selected) + "\t" + attr_escape(title ? title : "");
  for (int i = 0; i < count && items != nullptr && items[i] != nullptr; i++) line += "\t" + attr_escape(items[i]);
  notify(line);
}

void AppPlatform::key_wait_begun() { notify("key-wait"); }
void AppPlatform::key_queued() { notify("key-queued"); }

// ---- power, storage and clock services ----

int AppPlatform::mount(const char* source, const char* target, const char* fstype, unsigned long /*flags*/,
                       const void* /*data*/) {
  return storage_mount(root_, source, target, fstype);
}

int AppPlatform::open_file(const char* path, int flags, mode_t mode) {
  return storage_open_file(root_, path, flags, mode);
}

int AppPlatform::gettimeofday(struct timeval* tv) {
  std::lock_guard<std::mutex> lock(clock_mutex_);
  phone_gettimeofday(root_, tv);
  return 0;
}

time_t AppPlatform::time() {
  std::lock_guard<std::mutex> lock(clock_mutex_);
  return phone_time(root_);
}

int AppPlatform::get_env(const char* name, char* value, size_t size) {
  return storage_get_env(root_, name, value, size);
}

void AppPlatform::text_shown(int row, const char* text, bool seen) {
  std::string t = text != nullptr ? text : "";
  // The row's last text is kept with its mark: the same text drawn again
  // unseen (or seen again) is news.
  const std::string kept = (seen ? "+" : "-") + t;
  {
    std::lock_guard<std::mutex> lock(shown_mutex_);
    if (row == 1) shown_.clear();  // a title band: a new screen
    auto it = shown_.find(row);
    if (it != shown_.end() && it->second == kept) return;  // redrawn as it was
    shown_[row] = kept;
  }
  notify("text-shown " + std::to_string(row) + (seen ? "" : ",unseen") + " " + attr_escape(t));
}

// ---- end of power, storage and clock services ----

void AppPlatform::notify(const std::string& line) {
  if (events_fd_ < 0) return;
  std::string msg = line + "\n";
  // A datagram a notice, so that concurrent senders never interleave.
  (void)!::send(events_fd_, msg.data(), msg.size(), MSG_NOSIGNAL);
}

int AppPlatform::reboot(unsigned cmd, int /*flags*/, const char* arg) {
  std::string reason = arg ? arg : "";
  const char* what = cmd == ANDROID_RB_POWEROFF ? "poweroff" : "reboot";
  __android_log_print(ANDROID_LOG_INFO, "sim", "virtual phone: %s requested (reason \"%s\")", what,
                      reason.c_str());
  notify(std::string(what) + " " + reason);
  if (on_reboot) {
    on_reboot(cmd, reason);
    return 0;
  }
  ::sync();
  _exit(kRebootExitStatus);
}

namespace {

// The words of "echo WORD > PATH", the form of the flash command; false for
// any other command. WORD and PATH are plain (no quoting, variables or other
// redirections to interpret), PATH an absolute path that stays in the tree.
bool parse_echo_into_file(const std::string& cmd, std::string* word, std::string* path) {
  std::vector<std::string> w;
  for (size_t i = 0; i < cmd.size();) {
    size_t end = cmd.find(' ', i);
    if (end == std::string::npos) end = cmd.size();
    if (end > i) w.push_back(cmd.substr(i, end - i));
    i = end + 1;
  }
  if (w.size() != 4 || w[0] != "echo" || w[2] != ">") return false;
  auto plain = [](const std::string& t, const char* extra) {
    for (char c : t) {
      if (!isalnum(static_cast<unsigned char>(c)) && strchr(extra, c) == nullptr) return false;
    }
    return !t.empty();
  };
  if (!plain(w[1], "_.,:+-") || !plain(w[3], "_.,:+-/") || w[3][0] != '/' ||
      w[3].find("..") != std::string::npos)
    return false;
  *word = w[1];
  *path = w[3];
  return true;
}

}  // namespace

int AppPlatform::system(const char* command) {
  // The program's shell commands are carried out inside the device tree; the
  // host's own shell never sees them.
  std::string cmd = command ? command : "";
  while (!cmd.empty() && (cmd.back() == ' ' || cmd.back() == '\n')) cmd.pop_back();
  if (cmd == "sync") {
    ::sync();
    return 0;
  }
  if (command != nullptr && strcmp(command, kLogCaptureCommand) == 0) {
    // The log reader is the phone's: this line marks, in the order of the
    // program's own lines, where the reader starts appending to the file.
    __android_log_print(ANDROID_LOG_INFO, "sim", "%s%s", kLogReaderMarker, kCurrentLog);
    notify(std::string("logcat ") + kCurrentLog);
    return 0;
  }
  int status = 0;
  std::string word, path;
  if (parse_echo_into_file(cmd, &word, &path)) {
    // Into an attribute file, reported as every attribute write is. A shell
    // cannot create a file in sysfs, so a missing one fails as it would.
    notify("system " + cmd);
    std::string line = word + "\n";
    return write_attr(path.c_str(), line.data(), line.size()) == static_cast<ssize_t>(line.size()) ? 0 : 1 << 8;
  }
  if (storage_shell_mount(root_, cmd, &status)) {
    notify("system " + cmd);
    return status;
  }
  // Deleting files ("rm -f FILE", "rm DIR/*"): the radios' stack files.
  if (run_tree_rm(cmd, &status)) {
    notify("system " + cmd);
    return status;
  }
  notify("system " + cmd);
  __android_log_print(ANDROID_LOG_WARN, "sim", "virtual phone: shell command not emulated: %s",
                      cmd.c_str());
  return 127 << 8;
}

}  // namespace sim
