// Plain-file helpers: every path is written as the phone names it and mapped
// (platform/paths.h).
//
// - UniqueFd owns a descriptor and closes it.
// - read_all / write_all loop over short transfers and EINTR.
// - Attribute reads and writes are for the small text files of sysfs (and of
//   /proc): each access opens, transfers and closes, as the kernel's attribute
//   files expect. They go through the platform backend, so that the virtual
//   phone can record every write and serve a scripted series of readings.
// - replace_file is the one crash-safe replace of a record file.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>

namespace ft {

class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  ~UniqueFd() { reset(); }
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }
  // Closes the descriptor held (errno is kept) and holds fd instead.
  void reset(int fd = -1);

 private:
  int fd_ = -1;
};

// Reads until n bytes, the end of the file or an error. Returns the bytes
// read, or -1 (errno set) when an error came before any byte.
ssize_t read_all(int fd, void* buf, size_t n);
// Writes all n bytes. Returns n, or the bytes written before an error (errno
// set; EIO for a write that made no progress).
ssize_t write_all(int fd, const void* buf, size_t n);

// ---- attributes ----
// Zeroes buf, then reads at most size-1 bytes of the attribute into it, so the
// text is always terminated. Returns the bytes read (0 when nothing could be
// read), or -1 (errno set) when the attribute cannot be opened.
int read_attr(const char* path, char* buf, size_t size);
// The attribute's text read as read_attr does with a buffer of `size` bytes,
// then as atoi reads it; 0 when it cannot be read.
int read_attr_int(const char* path, size_t size);
// The same with strtoul in the given base; 0 when it cannot be read.
unsigned long read_attr_ulong(const char* path, size_t size, int base);
// Writes n bytes to the attribute (an existing file, opened write-only and
// truncated).
// Returns the bytes written, or -1 (errno set) when it cannot be opened.
ssize_t write_attr(const char* path, const void* data, size_t n);
ssize_t write_attr(const char* path, const char* text);

// ---- crash-safe replace ----
struct ReplaceOptions {
  mode_t mode = 0666;       // a new file's mode, under the umask as open() gives it
  bool force_mode = false;  // give the file exactly `mode`, whatever it had before
  // false: the folder is left for the caller to flush once (sync_folder_of)
  // after replacing several files in it. Until then a power cut may undo the
  // rename, and the file is found as it was before: never part-written.
  bool flush_folder = true;
};
struct ReplaceStatus {
  bool created;  // false: the temporary file could not be made (nothing written)
  ssize_t written;  // bytes that reached the temporary file
};
// Replaces the file at path with data so that, at any moment and after a
// crash or power cut, it holds either its old or its new content: the bytes go
// to a temporary file of a unique name beside it (made with O_EXCL and
// O_NOFOLLOW, so that a planted link is never written through), reach storage,
// and take the file's place in one rename, after which the folder is flushed
// too. An existing file keeps its mode and (when run as root) its owner, set on
// the open descriptor, unless options.force_mode. Returns 0, or -1 with errno
// and *status telling how far it got.
int replace_file(const char* path, const void* data, size_t n, const ReplaceOptions& options,
                 ReplaceStatus* status = nullptr);
inline int replace_file(const char* path, const std::string& text, const ReplaceOptions& options,
                        ReplaceStatus* status = nullptr) {
  return replace_file(path, text.data(), text.size(), options, status);
}
// Flushes the entries of the folder that holds path (the renames made in it)
// to storage. Returns 0, or -1 with errno.
int sync_folder_of(const char* path);

}  // namespace ft
