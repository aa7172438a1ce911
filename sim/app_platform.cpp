#include "sim/app_platform.h"

#include <android/log.h>
#include <cutils/android_reboot.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/log_capture.h"
#include "platform/log.h"
#include "platform/paths.h"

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
  {
    std::lock_guard<std::mutex> lock(mutex_);
    open_.erase(fd);
  }
  return ::close(fd);
}

int AppPlatform::ioctl(int fd, unsigned long request, void* arg) {
  DeviceHandler* h = nullptr;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = open_.find(fd);
    if (it != open_.end()) h = it->second;
  }
  if (h != nullptr) {
    int r = h->ioctl(fd, request, arg);
    if (r != -2) return r;
  }
  return ft::Platform::ioctl(fd, request, arg);
}

void AppPlatform::notify(const std::string& line) {
  if (events_fd_ < 0) return;
  std::string msg = line + "\n";
  // A datagram a notice, so that concurrent senders never interleave.
  (void)!::send(events_fd_, msg.data(), msg.size(), MSG_NOSIGNAL);
}

int AppPlatform::reboot(unsigned cmd, int flags, const char* arg) {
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
  notify("system " + cmd);
  __android_log_print(ANDROID_LOG_WARN, "sim", "virtual phone: shell command not emulated: %s",
                      cmd.c_str());
  return 127 << 8;
}

}  // namespace sim
