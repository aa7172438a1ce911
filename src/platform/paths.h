// Path mapping: application code names every file exactly as the phone has it.
// On the device the mapping is the identity; on the virtual phone an absolute
// path is put under the device-tree folder. Relative paths stay relative to the
// working directory (which the virtual phone sets to its tree).
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cstdio>
#include <string>

namespace ft {

// The folder that absolute phone paths are put under ("" on the device).
void set_path_root(const std::string& root);
const std::string& path_root();

// Prefix put before abstract socket names ("" on the device), so that two
// virtual phones can run side by side.
void set_socket_prefix(const std::string& prefix);

std::string map_path(const char* phone_path);
inline std::string map_path(const std::string& p) { return map_path(p.c_str()); }
std::string map_socket_name(const char* name);

// Plain-file helpers: the C library call on the mapped path.
int open_path(const char* path, int flags, mode_t mode = 0);
FILE* fopen_path(const char* path, const char* mode);
DIR* opendir_path(const char* path);
int stat_path(const char* path, struct stat* st);
// The entry itself, a symbolic link not followed.
int lstat_path(const char* path, struct stat* st);
// Whether a symbolic link stands at path.
bool is_link_path(const char* path);
int access_path(const char* path, int mode);
int mkdir_path(const char* path, mode_t mode);
int chmod_path(const char* path, mode_t mode);
int remove_path(const char* path);
int rename_path(const char* from, const char* to);

}  // namespace ft
