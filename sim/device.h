// Virtual devices as the program sees them.
//
// The virtual phone hands the program real file descriptors (a memfd for the
// framebuffer, pipes or socket pairs for input devices). A DeviceSpec names the
// phone path the program opens, the descriptor it gets (a dup of app_fd), and a
// kind plus a config text from which the program's side builds a DeviceHandler
// that answers the ioctls on it. Specs travel to the program's process as text,
// so config must not hold a tab or a newline.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace sim {

struct DeviceSpec {
  std::string path;    // as the phone names it, e.g. "/dev/graphics/fb0"
  int app_fd = -1;     // the program's end (inherited by its process)
  std::string kind;    // selects the handler factory, e.g. "fb", "input"
  std::string config;  // kind-specific, one line
};

// The program's side of one device: the calls that are more than a plain
// read/write/poll/mmap on the descriptor. Returning -2 passes the call on to
// the C library unchanged.
class DeviceHandler {
 public:
  virtual ~DeviceHandler() = default;
  virtual int ioctl(int fd, unsigned long request, void* arg) = 0;
  // Each open of the device: fd is the program's dup of app_fd, flags those
  // the program opened it with. Returns the descriptor the program gets: fd
  // itself, or one of the handler's own (a device whose every opener sees
  // every event, as evdev's clients do); the caller then closes fd.
  virtual int opened(int fd, int /*flags*/) { return fd; }
  // Each close by the program, before the descriptor is released: 0, or -1
  // with errno set to have the close report that failure (the descriptor is
  // released all the same, as the kernel does).
  virtual int closing(int /*fd*/) { return 0; }
  // Each write by the program: the bytes taken, -1 with errno set, or -2 to
  // pass the write on to the descriptor unchanged.
  virtual ssize_t written(int /*fd*/, const void* /*buf*/, size_t /*n*/) { return -2; }
  // Each read by the program: the bytes given, -1 with errno set, or -2 to
  // pass the read on to the descriptor unchanged.
  virtual ssize_t read(int /*fd*/, void* /*buf*/, size_t /*n*/) { return -2; }
  // Whether a read would return at once from what the handler holds back for
  // the descriptor, whatever the descriptor itself says. A handler that holds
  // anything back counts the descriptors it holds it for in held_descriptors,
  // so that a poll while nothing is held anywhere looks nothing up.
  virtual bool holds_unread(int /*fd*/) { return false; }
  inline static std::atomic<int> held_descriptors{0};
};

using HandlerFactory = std::function<std::unique_ptr<DeviceHandler>(const DeviceSpec&)>;

// Registers a kind (from a static initialiser in the device's source file).
void register_device_kind(const std::string& kind, HandlerFactory factory);
std::unique_ptr<DeviceHandler> make_device_handler(const DeviceSpec& spec);

std::string encode_specs(const std::vector<DeviceSpec>& specs);
std::vector<DeviceSpec> decode_specs(const std::string& text);

}  // namespace sim
