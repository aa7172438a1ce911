// The platform backend of the program when it runs on the virtual phone.
//
// Device nodes named in the device table open as dups of the descriptors the
// virtual phone handed over; their ioctls go to the kind's DeviceHandler.
// Everything else is a plain file under the device tree. Properties live in the
// tree's properties file; shell commands are carried out inside the tree;
// reboot requests are reported to the virtual phone.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "sim/device.h"

namespace sim {

class AppPlatform : public ft::Platform {
 public:
  // events_fd: where reboot requests and other notices for the virtual phone
  // are written as text lines (-1: none).
  AppPlatform(std::string root, std::vector<DeviceSpec> devices, int events_fd);
  ~AppPlatform() override;

  int open(const char* path, int flags) override;
  int close(int fd) override;
  ssize_t write(int fd, const void* buf, size_t n) override;
  ssize_t read(int fd, void* buf, size_t n) override;
  int poll(struct pollfd* fds, nfds_t n, int timeout_ms) override;
  int ioctl(int fd, unsigned long request, void* arg) override;
  int reboot(unsigned cmd, int flags, const char* arg) override;
  int system(const char* command) override;
  // Attribute reads take the next value of a series a script set for the
  // path (kAttrSeriesDir); writes are reported as "attr-write PATH TEXT"
  // notices (TEXT escaped as attr_escape does).
  int read_attr(const char* path, char* buf, size_t n) override;
  ssize_t write_attr(const char* path, const void* data, size_t n) override;
  // Reported as a "menu-shown SELECTED\tTITLE\tENTRY\t..." notice, each text
  // escaped as attr_escape does.
  void menu_shown(const char* title, const char* const* items, int count, int selected) override;

  // ---- power, storage and clock services (sim/storage.h, sim/clock.h) ----
  // The card's mounts and files, the phone's clock and environment, all kept
  // in the device tree. Texts shown on test screens are reported as
  // "text-shown ROW TEXT" notices (TEXT escaped as attr_escape does; ROW is
  // written "ROW,unseen" for a text drawn in the colour it lies on), each
  // only when it differs from the last one shown on its row of the screen.
  int mount(const char* source, const char* target, const char* fstype, unsigned long flags,
            const void* data) override;
  int open_file(const char* path, int flags, mode_t mode) override;
  int gettimeofday(struct timeval* tv) override;
  time_t time() override;
  int get_env(const char* name, char* value, size_t size) override;
  void text_shown(int row, const char* text, bool seen) override;
  void key_wait_begun() override;
  void key_queued() override;
  // ---- end of power, storage and clock services ----

  // ---- wireless and GPS services (wifi_emulator.cpp) ----
  // Wake locks are the base's (the tree's /sys/power files, so that a script
  // sees them as attribute writes). The Wi-Fi driver and the supplicant are
  // the supplicant emulator's, asked over its control socket.
  int wifi_driver_loaded() override;
  int wifi_driver_load() override;
  int wifi_driver_unload() override;
  int wifi_supplicant_start(int p2p) override;
  int wifi_supplicant_stop() override;
  // ---- end of wireless and GPS services ----

  // Sends one notice line ("reboot recovery", ...) to the virtual phone.
  void notify(const std::string& line);

  // Installs this backend, maps paths under root and routes the log.
  void install();

  // Called by reboot(); the default ends the process with kRebootExitStatus.
  std::function<void(unsigned cmd, const std::string& reason)> on_reboot;

 private:
  struct Device {
    DeviceSpec spec;
    std::unique_ptr<DeviceHandler> handler;
  };
  std::string root_;
  std::vector<Device> devices_;
  int events_fd_;
  // The handler of a descriptor the program opened, or nullptr.
  DeviceHandler* handler_of(int fd);

  std::mutex mutex_;
  std::map<int, DeviceHandler*> open_;  // program descriptor -> its device
  std::mutex attr_mutex_;               // the series files
  // ---- power, storage and clock services ----
  std::mutex clock_mutex_;              // a held clock starts once
  std::mutex shown_mutex_;
  std::map<int, std::string> shown_;    // the last text of each row of the screen
  // ---- end of power, storage and clock services ----
};

// Text of the log line (tag "sim") with which the program's side marks the
// start of the emulated log reader; the log file's phone path follows it.
inline constexpr const char* kLogReaderMarker = "virtual phone: log reader started on ";

// Where, inside the device tree, a script's series of readings for an
// attribute waits: the attribute's phone path under this folder, one value a
// line, each escaped as attr_escape does. Each read of the attribute first
// moves the next value into the attribute itself; the last one stays.
inline constexpr const char* kAttrSeriesDir = "/.sim/attr";

// Where a script's fault of an attribute waits: a file named by the
// attribute's phone path under this folder holding "read-error" (the attribute
// opens, but its read fails with EIO) or "short-write N" (a write takes at
// most N bytes, then fails with EIO).
inline constexpr const char* kAttrFaultDir = "/.sim/attr-fault";

// Text with "\\", "\n", "\r", "\t" and "\0" escapes, on one line; attr_unescape
// is its inverse.
std::string attr_escape(const std::string& text);
std::string attr_unescape(const std::string& text);

// The shell command "rm [-f] PATH" carried out inside the tree, PATH an
// absolute phone path without "..", its last part a name or "*" (every file
// of the folder). False when cmd is not such a command; else *status is the
// command's exit status as system() gives it (0, or 1 << 8 when a file could
// not be removed; a missing one counts only without -f).
bool run_tree_rm(const std::string& cmd, int* status);

// Exit status of the program's process after a reboot request.
inline constexpr int kRebootExitStatus = 77;

}  // namespace sim
