/*
 * Implements the device backend, which passes device and system calls on to the C library and
 * kernel and keeps properties in a text file. Callers reach it through platform(), which returns
 * whichever backend is installed, so the same call may land in a subclass instead. Paths are
 * mapped before use, and descriptors opened here are close-on-exec, so shell commands run by the
 * program do not inherit them. The C entry points at the end take the same route through
 * platform().
 */
#include "platform/platform.h"

#include <cutils/android_reboot.h>
#include <fcntl.h>
#include <linux/reboot.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/paths.h"
#include "platform/properties.h"

namespace ft {
namespace {
Platform g_device_backend;
Platform* g_platform = &g_device_backend;
}  // namespace

Platform& platform() { return *g_platform; }
// Only the pointer is stored: the caller keeps ownership, and the backend must outlive its use
// here.
void set_platform(Platform* p) { g_platform = p ? p : &g_device_backend; }

int Platform::open(const char* path, int flags) {
  return ::open(map_path(path).c_str(), flags | O_CLOEXEC);
}
// The leading :: picks the C library function; a bare close would find this member and call itself
// without end.
int Platform::close(int fd) { return ::close(fd); }
ssize_t Platform::read(int fd, void* buf, size_t n) { return ::read(fd, buf, n); }
ssize_t Platform::write(int fd, const void* buf, size_t n) { return ::write(fd, buf, n); }
int Platform::poll(struct pollfd* fds, nfds_t n, int timeout_ms) { return ::poll(fds, n, timeout_ms); }
int Platform::ioctl(int fd, unsigned long request, void* arg) { return ::ioctl(fd, request, arg); }
void* Platform::mmap(size_t length, int prot, int flags, int fd, off_t offset) {
  return ::mmap(nullptr, length, prot, flags, fd, offset);
}
int Platform::munmap(void* addr, size_t length) { return ::munmap(addr, length); }

int Platform::property_get(const char* key, char* value, const char* default_value) {
  int n = read_property_file(kPropertyFile, key, value, PROPERTY_VALUE_MAX);
  // A key present with an empty value gives 0 and counts as found, so the default serves only when
  // the lookup fails.
  if (n >= 0) return n;
  if (default_value == nullptr) {
    value[0] = '\0';
    return 0;
  }
  snprintf(value, PROPERTY_VALUE_MAX, "%s", default_value);
  // Measured on the copy, so a default cut to fit the buffer reports its shortened length.
  return static_cast<int>(strlen(value));
}

int Platform::property_set(const char* key, const char* value) {
  return write_property_file(kPropertyFile, key, value);
}

// The reboot system call does not write back cached file data itself, hence the sync first. Any
// command other than power-off, or restart with a reason, ends in a plain restart.
int Platform::reboot(unsigned cmd, int /*flags*/, const char* arg) {
  ::sync();
  switch (cmd) {
    case ANDROID_RB_POWEROFF:
      return static_cast<int>(::syscall(SYS_reboot, LINUX_REBOOT_MAGIC1, LINUX_REBOOT_MAGIC2,
                                        LINUX_REBOOT_CMD_POWER_OFF, nullptr));
    case ANDROID_RB_RESTART2:
      // The kernel reads a string argument for this command, so a null or empty reason takes the
      // plain restart below.
      if (arg != nullptr && arg[0] != '\0')
        return static_cast<int>(::syscall(SYS_reboot, LINUX_REBOOT_MAGIC1, LINUX_REBOOT_MAGIC2,
                                          LINUX_REBOOT_CMD_RESTART2, arg));
      [[fallthrough]];
    default:
      return static_cast<int>(::syscall(SYS_reboot, LINUX_REBOOT_MAGIC1, LINUX_REBOOT_MAGIC2,
                                        LINUX_REBOOT_CMD_RESTART, nullptr));
  }
}

int Platform::system(const char* command) { return ::system(command); }

// ---- power, storage and clock services ----
int Platform::mount(const char* source, const char* target, const char* fstype, unsigned long flags,
                    const void* data) {
  // Only absolute names are mapped, so a source that is no path, such as "tmpfs", passes through
  // unchanged.
  return ::mount(map_path(source).c_str(), map_path(target).c_str(), fstype, flags, data);
}

int Platform::open_file(const char* path, int flags, mode_t mode) {
  return open_path(path, flags | O_CLOEXEC, mode);
}

int Platform::gettimeofday(struct timeval* tv) { return ::gettimeofday(tv, nullptr); }

time_t Platform::time() { return ::time(nullptr); }

int Platform::get_env(const char* name, char* value, size_t size) {
  const char* v = ::getenv(name);
  if (v == nullptr) return -1;
  if (size > 0) snprintf(value, size, "%s", v);
  // The full length is returned even when the copy was cut: "abcdef" with size 4 stores "abc" and
  // returns 6, so a result of size or more means truncation.
  return static_cast<int>(strlen(v));
}
// ---- end of power, storage and clock services ----

int Platform::read_attr(const char* path, char* buf, size_t n) {
  UniqueFd fd(open_path(path, O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return -1;
  ssize_t got = read_all(fd.get(), buf, n);
  // A read error and an empty file both give 0; -1 is kept for a file that cannot be opened.
  return got > 0 ? static_cast<int>(got) : 0;
}

ssize_t Platform::write_attr(const char* path, const void* data, size_t n) {
  // Truncation is harmless on a kernel attribute and keeps a plain file (a
  // board's stand-in, the virtual phone's tree) holding just the value written.
  UniqueFd fd(open_path(path, O_WRONLY | O_TRUNC | O_CLOEXEC));
  // Without O_CREAT in the flags, a missing file ends here rather than being created.
  if (!fd.valid()) return -1;
  return write_all(fd.get(), data, n);
}

int read_property_file(const char* path, const char* key, char* value, size_t size) {
  FILE* f = fopen_path(path, "re");
  if (f == nullptr) return -1;
  char line[512];
  size_t klen = strlen(key);
  int found = -1;
  while (fgets(line, sizeof line, f) != nullptr) {
    if (line[0] == '#') continue;
    // The '=' check keeps a key from matching a longer one: "wifi" does not match "wifi.name=x",
    // where a '.' follows.
    if (strncmp(line, key, klen) != 0 || line[klen] != '=') continue;
    char* v = line + klen + 1;
    // Cuts the line end, also a carriage return, which would otherwise become part of the value.
    v[strcspn(v, "\r\n")] = '\0';
    snprintf(value, size, "%s", v);
    found = static_cast<int>(strlen(value));  // the last definition wins
  }
  fclose(f);
  return found;
}

// Copies all lines but the key's old definitions, then appends the new one, so several definitions
// shrink to one at the end. Comments and other keys keep their order.
int write_property_file(const char* path, const char* key, const char* value) {
  std::vector<std::string> lines;
  size_t klen = strlen(key);
  // A file that cannot be opened counts as empty, and the result then holds just the new line.
  if (FILE* f = fopen_path(path, "re")) {
    char line[512];
    while (fgets(line, sizeof line, f) != nullptr) {
      if (strncmp(line, key, klen) == 0 && line[klen] == '=') continue;
      lines.emplace_back(line);  // up to a NUL byte, which may even come first
      // Without this, a last line lacking its newline would run together with the definition
      // appended after it.
      if (lines.back().empty() || lines.back().back() != '\n') lines.back() += '\n';
    }
    fclose(f);
  }
  lines.push_back(std::string(key) + "=" + value + "\n");
  std::string text;
  for (const auto& l : lines) text += l;
  return replace_file(path, text, ReplaceOptions{0644});
}

}  // namespace ft

// libcutils entry points that Debian's build of the library lacks.
extern "C" int property_get(const char* key, char* value, const char* default_value) {
  return ft::platform().property_get(key, value, default_value);
}

extern "C" int android_reboot(unsigned cmd, int flags, const char* arg) {
  return ft::platform().reboot(cmd, flags, arg);
}
