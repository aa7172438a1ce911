// What the virtual phone's hardware modules and the phone share: each module
// <id> keeps, in the device tree, a folder /.sim/<id>/ with
//   calls     the calls the module got, one a line, appended as they come
//   <name>    settings a script wrote (devices in range, satellites, ...),
//             read again by the module at each use; absent: the default
// A module runs inside the program's process, whose working directory is the
// tree's root, so it names these files relative to it.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/hw_module.h"

namespace simhw {

inline constexpr const char* kStateDir = "/.sim/";

// The phone path of a module's file ("/.sim/<id>/<name>").
inline std::string state_path(const std::string& id, const std::string& name) {
  return std::string(kStateDir) + id + "/" + name;
}

// Module side: one recorded call, appended in one write so that calls from
// two threads never interleave.
inline void record_call(const char* id, const std::string& call) {
  std::string dir = std::string(".") + kStateDir + id;
  std::string path = dir + "/calls";
  ::mkdir((std::string(".") + kStateDir).c_str(), 0755);
  ::mkdir(dir.c_str(), 0755);
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return;
  std::string line = call + "\n";
  (void)!::write(fd, line.data(), line.size());
  ::close(fd);
}

// Module side: the lines of a setting file; false when it does not exist.
inline bool read_setting(const char* id, const char* name, std::vector<std::string>* lines) {
  std::string path = std::string(".") + kStateDir + id + "/" + name;
  FILE* f = fopen(path.c_str(), "re");
  if (f == nullptr) return false;
  lines->clear();
  char buf[1024];
  while (fgets(buf, sizeof buf, f) != nullptr) {
    buf[strcspn(buf, "\r\n")] = '\0';
    lines->emplace_back(buf);
  }
  fclose(f);
  return true;
}

// Module side: the common header of a module's one device, which has nothing
// to release on close.
inline int close_device(hw_device_t*) { return 0; }
inline void fill_device_header(hw_device_t* header, const hw_module_t* module) {
  header->tag = kHwDeviceTag;
  header->version = 1;
  header->module = const_cast<hw_module_t*>(module);
  header->close = close_device;
}

}  // namespace simhw
