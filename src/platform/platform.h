// The thin layer over what the phone's platform provides.
//
// Application code reaches device nodes (framebuffer, input event devices,
// "/dev/fm", ...) and platform services (properties, reboot, shell commands,
// mount, wake locks) only through this interface. The base class is the device
// backend: every call goes to the real kernel and services. The virtual phone
// installs a subclass that answers the same calls from its own devices, which
// hand out real file descriptors, so poll, read and mmap behave as on a phone.
//
// Plain files (sysfs attributes, /productinfo, /data, /cache) are real files
// under the mapped path (platform/paths.h, platform/files.h); only the
// attribute reads and writes pass through here, so that a backend can watch
// and drive them.
#pragma once

#include <poll.h>
#include <sys/time.h>
#include <sys/types.h>

#include <cerrno>
#include <cstddef>
#include <ctime>

#include "platform/owned_fd.h"

namespace ft {

class Platform {
 public:
  virtual ~Platform() = default;

  // ---- device calls; paths are written as the phone has them ----
  virtual int open(const char* path, int flags);
  virtual int close(int fd);
  virtual ssize_t read(int fd, void* buf, size_t n);
  virtual ssize_t write(int fd, const void* buf, size_t n);
  virtual int poll(struct pollfd* fds, nfds_t n, int timeout_ms);
  virtual int ioctl(int fd, unsigned long request, void* arg);
  virtual void* mmap(size_t length, int prot, int flags, int fd, off_t offset);
  virtual int munmap(void* addr, size_t length);

  // ---- platform services ----
  // libcutils contract: copies the value (or the default) into value, which
  // holds PROPERTY_VALUE_MAX bytes, and returns its length.
  virtual int property_get(const char* key, char* value, const char* default_value);
  virtual int property_set(const char* key, const char* value);
  // cmd is one of the ANDROID_RB_* commands; arg the reason (may be null).
  virtual int reboot(unsigned cmd, int flags, const char* arg);
  // One of the program's shell commands; result as the C library's system().
  virtual int system(const char* command);

  // ---- wireless and GPS services (platform_wireless.cpp) ----
  // Wake locks by name; level 1 is a partial wake lock. 0, or -1 with errno.
  virtual int acquire_wake_lock(int level, const char* name);
  virtual int release_wake_lock(const char* name);
  // The Wi-Fi driver of interface wlan0: loaded (1) or not (0); load and
  // unload return 0 or -1.
  virtual int wifi_driver_loaded();
  virtual int wifi_driver_load();
  virtual int wifi_driver_unload();
  // The supplicant daemon serving wlan0's control socket; 0 or -1. p2p: with
  // the peer-to-peer interface.
  virtual int wifi_supplicant_start(int p2p);
  virtual int wifi_supplicant_stop();
  // ---- end of wireless and GPS services ----

  // ---- attribute files (sysfs, /proc), reached through platform/files.h ----
  // Reads at most n bytes of the file into buf; the bytes read (0 when the
  // read fails), or -1 when it cannot be opened.
  virtual int read_attr(const char* path, char* buf, size_t n);
  // Writes n bytes to the existing file; the bytes written, or -1.
  virtual ssize_t write_attr(const char* path, const void* data, size_t n);

  // ---- power, storage and clock services ----
  // mount(2); source and target are written as the phone names them.
  virtual int mount(const char* source, const char* target, const char* fstype, unsigned long flags,
                    const void* data);
  // A plain file on storage that may be a mounted card: open(2) with a mode,
  // on the mapped path.
  virtual int open_file(const char* path, int flags, mode_t mode);
  // The wall clock with microseconds (gettimeofday) and its whole seconds
  // (time).
  virtual int gettimeofday(struct timeval* tv);
  virtual time_t time();
  // An environment variable of the program: copies at most size-1 bytes of
  // its value into value (terminated) and returns the value's length, or -1
  // when the variable is not set.
  virtual int get_env(const char* name, char* value, size_t size);
  // ---- end of power, storage and clock services ----

  // ---- UI automation ----
  // A menu has just been put on screen: its title, its `count` entries and the
  // index of the highlighted one. The device backend ignores it; the virtual
  // phone passes it on, so that a script can choose an entry by its text.
  virtual void menu_shown(const char* /*title*/, const char* const* /*items*/, int /*count*/, int /*selected*/) {}
  // Text has just been drawn on text row `row` of a test screen (a title band
  // counts as row 1, and starts a new screen); `seen` is false when it was
  // drawn in the colour of the pixels it lies on, so that nobody can see it.
  // Ignored on the device; the virtual phone passes it on, so that a script
  // can wait for a shown text.
  virtual void text_shown(int /*row*/, const char* /*text*/, bool /*seen*/) {}
  // The main thread has taken every key queued and now waits for the next
  // (key_wait_begun), or a key came while it so waited (key_queued): while
  // it waits, whatever keys came before have been acted on. Ignored on the
  // device; the virtual phone passes them on, so that a script reads the
  // screen its keys led to, however slowly the program runs.
  virtual void key_wait_begun() {}
  virtual void key_queued() {}
};

// The backend in use (the device backend unless another was installed).
Platform& platform();
// Installs a backend; nullptr puts the device backend back. Not thread-safe:
// done once, before the program's threads start.
void set_platform(Platform* p);

// Shorthands used throughout the application.
inline int dev_open(const char* path, int flags) { return platform().open(path, flags); }
inline int dev_close(int fd) { return platform().close(fd); }

// Owns a descriptor of dev_open and closes it with dev_close, so that the
// backend that handed it out sees it closed (the virtual phone keeps a table
// of its devices' descriptors, and a descriptor closed behind its back would
// leave a stale entry there for the next descriptor of that number). UniqueFd
// (platform/files.h) is for the descriptors of plain files.
using DeviceFd = OwnedFd<dev_close>;
inline ssize_t dev_read(int fd, void* buf, size_t n) { return platform().read(fd, buf, n); }
inline ssize_t dev_write(int fd, const void* buf, size_t n) { return platform().write(fd, buf, n); }
inline int dev_poll(struct pollfd* fds, nfds_t n, int timeout_ms) {
  return platform().poll(fds, n, timeout_ms);
}
inline int dev_ioctl(int fd, unsigned long request, void* arg) {
  return platform().ioctl(fd, request, arg);
}
inline void* dev_mmap(size_t length, int prot, int flags, int fd, off_t offset) {
  return platform().mmap(length, prot, flags, fd, offset);
}
inline int dev_munmap(void* addr, size_t length) { return platform().munmap(addr, length); }
inline int platform_system(const char* command) { return platform().system(command); }

// Reads "key=value" lines of a properties file (path as the phone names it)
// into value; returns the length, or -1 when the key is absent. Lines starting
// with '#' are comments. Shared by the backends that keep properties in a file.
int read_property_file(const char* path, const char* key, char* value, size_t size);
// Sets key in such a file (replacing the whole file atomically).
int write_property_file(const char* path, const char* key, const char* value);

// The properties file of a board without the Android property service, and of
// the virtual phone's device tree.
inline constexpr const char* kPropertyFile = "/factorytest.prop";

}  // namespace ft
