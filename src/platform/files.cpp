#include "platform/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/paths.h"
#include "platform/platform.h"

namespace ft {

void UniqueFd::reset(int fd) {
  if (fd_ >= 0) {
    int saved = errno;
    ::close(fd_);
    errno = saved;
  }
  fd_ = fd;
}

ssize_t read_all(int fd, void* buf, size_t n) {
  char* p = static_cast<char*>(buf);
  size_t done = 0;
  while (done < n) {
    ssize_t r = ::read(fd, p + done, n - done);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return done > 0 ? static_cast<ssize_t>(done) : -1;
    if (r == 0) break;
    done += static_cast<size_t>(r);
  }
  return static_cast<ssize_t>(done);
}

ssize_t write_all(int fd, const void* buf, size_t n) {
  const char* p = static_cast<const char*>(buf);
  size_t done = 0;
  while (done < n) {
    ssize_t w = ::write(fd, p + done, n - done);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) {
      if (w == 0) errno = EIO;
      break;
    }
    done += static_cast<size_t>(w);
  }
  return static_cast<ssize_t>(done);
}

// ---- attributes ----

int read_attr(const char* path, char* buf, size_t size) {
  if (buf == nullptr || size == 0) return -1;
  memset(buf, 0, size);
  return platform().read_attr(path, buf, size - 1);
}

int read_attr_int(const char* path, size_t size) {
  std::vector<char> buf(size > 0 ? size : 1);
  if (read_attr(path, buf.data(), buf.size()) < 0) return 0;
  return atoi(buf.data());
}

unsigned long read_attr_ulong(const char* path, size_t size, int base) {
  std::vector<char> buf(size > 0 ? size : 1);
  if (read_attr(path, buf.data(), buf.size()) < 0) return 0;
  return strtoul(buf.data(), nullptr, base);
}

ssize_t write_attr(const char* path, const void* data, size_t n) {
  return platform().write_attr(path, data, n);
}

ssize_t write_attr(const char* path, const char* text) {
  return write_attr(path, text, text != nullptr ? strlen(text) : 0);
}

// ---- crash-safe replace ----

namespace {

// The folder of a mapped path, flushed.
int sync_real_folder_of(const std::string& real) {
  size_t slash = real.find_last_of('/');
  std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : real.substr(0, slash);
  UniqueFd dfd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dfd.valid()) return -1;
  return ::fsync(dfd.get());
}

}  // namespace

int replace_file(const char* path, const void* data, size_t n, const ReplaceOptions& options,
                 ReplaceStatus* status) {
  ReplaceStatus local{false, 0};
  ReplaceStatus& st = status != nullptr ? *status : local;
  st = {false, 0};
  const std::string real = map_path(path);
  // The old file's mode and owner; a link standing where the file should be
  // is replaced, never followed.
  struct stat old;
  const bool have_old = ::lstat(real.c_str(), &old) == 0 && S_ISREG(old.st_mode);

  // A name of its own: O_EXCL fails on anything already there, a planted
  // link included.
  static std::atomic<unsigned> serial{0};
  std::string tmp;
  UniqueFd fd;
  for (int attempt = 0; attempt < 8 && !fd.valid(); attempt++) {
    tmp = real + ".tmp." + std::to_string(::getpid()) + "." + std::to_string(serial++);
    fd.reset(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, options.mode));
    if (!fd.valid() && errno != EEXIST) break;
  }
  if (!fd.valid()) return -1;
  st.created = true;
  if (options.force_mode) {
    (void)::fchmod(fd.get(), options.mode & 07777);
  } else if (have_old) {
    (void)::fchmod(fd.get(), old.st_mode & 07777);
  }
  if (have_old && ::geteuid() == 0) (void)!::fchown(fd.get(), old.st_uid, old.st_gid);
  st.written = write_all(fd.get(), data, n);
  bool ok = st.written == static_cast<ssize_t>(n) && ::fsync(fd.get()) == 0;
  int saved = errno;
  if (::close(fd.release()) != 0 && ok) {
    ok = false;
    saved = errno;
  }
  if (ok && ::rename(tmp.c_str(), real.c_str()) != 0) {
    ok = false;
    saved = errno;
  }
  if (!ok) {
    ::unlink(tmp.c_str());
    errno = saved != 0 ? saved : EIO;
    return -1;
  }
  // The rename reaches storage with the folder's own entry.
  if (options.flush_folder) (void)sync_real_folder_of(real);
  return 0;
}

int sync_folder_of(const char* path) { return sync_real_folder_of(map_path(path)); }

}  // namespace ft
