// What the fuzz targets share: the log silenced (each line is still
// formatted, so a bad argument is still caught) and files kept in memory, so
// that a target runs many thousand inputs a second.
#pragma once

#include <android/log.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <initializer_list>
#include <string>

#include "platform/paths.h"

namespace fuzz {

inline void quiet_logger(const __android_logger_data*, const char*) {}
inline void silence_log() { __android_log_set_logger(quiet_logger); }
// Every target that includes this runs with the log silenced from the start.
inline const bool kLogSilenced = (silence_log(), true);

inline void write_fully(int fd, const uint8_t* data, size_t n) {
  while (n > 0) {
    ssize_t w = ::write(fd, data, n);
    if (w <= 0) abort();
    data += w;
    n -= static_cast<size_t>(w);
  }
}

// A file in memory (a memfd) whose content each input replaces.
class MemFile {
 public:
  MemFile() {
    fd_ = memfd_create("fuzz-input", MFD_CLOEXEC);
    if (fd_ < 0) abort();
  }
  MemFile(const MemFile&) = delete;
  MemFile& operator=(const MemFile&) = delete;
  // Replaces the content and rewinds the descriptor.
  void set(const uint8_t* data, size_t n) {
    if (ftruncate(fd_, 0) != 0 || lseek(fd_, 0, SEEK_SET) != 0) abort();
    write_fully(fd_, data, n);
    if (lseek(fd_, 0, SEEK_SET) != 0) abort();
  }
  int fd() const { return fd_; }

 private:
  int fd_ = -1;
};

// A device tree in memory (a folder on /dev/shm when the machine has one),
// made the root of the program's paths for the whole run.
class MemTree {
 public:
  // The tree, with the given folders made in it.
  explicit MemTree(std::initializer_list<const char*> folders = {}) {
    const char* tmpdir = getenv("TMPDIR");
    std::string base = std::filesystem::is_directory("/dev/shm") ? "/dev/shm" : (tmpdir && *tmpdir ? tmpdir : "/tmp");
    snprintf(root(), kRootBytes, "%s/ftfuzz-XXXXXX", base.c_str());
    if (mkdtemp(root()) == nullptr) abort();
    ft::set_path_root(root());
    atexit(remove_root);
    for (const char* folder : folders) make_dirs(folder);
  }
  MemTree(const MemTree&) = delete;
  MemTree& operator=(const MemTree&) = delete;
  const char* path() const { return root(); }
  std::string host(const char* phone_path) const { return std::string(root()) + phone_path; }
  void make_dirs(const char* phone_path) const { std::filesystem::create_directories(host(phone_path)); }
  // Writes a file of the tree (its folder must exist).
  void put(const char* phone_path, const uint8_t* data, size_t n) const {
    FILE* f = fopen(host(phone_path).c_str(), "we");
    if (f == nullptr) abort();
    if (n > 0 && fwrite(data, 1, n, f) != n) abort();
    fclose(f);
  }
  std::string get(const char* phone_path) const {
    std::string s;
    if (FILE* f = fopen(host(phone_path).c_str(), "re")) {
      char buf[4096];
      size_t n;
      while ((n = fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
      fclose(f);
    }
    return s;
  }

 private:
  static constexpr size_t kRootBytes = 4096;
  // Plain storage, so that the clean-up at exit still finds it.
  static char* root() {
    static char path[kRootBytes];
    return path;
  }
  static void remove_root() {
    std::error_code ec;
    std::filesystem::remove_all(root(), ec);
  }
};

}  // namespace fuzz
