/*
 * Translates phone paths and socket names through two process-wide strings, the root folder and
 * the socket prefix, and wraps the C library's file calls so that each works on the translated
 * path. Results and errno are those of the underlying call. The setters take no lock.
 */
#include "platform/paths.h"

#include <unistd.h>

namespace ft {
namespace {
std::string g_root;
std::string g_socket_prefix;
}  // namespace

// Trailing slashes are dropped because mapped paths bring their own leading one: "/tree/" becomes
// "/tree".
void set_path_root(const std::string& root) {
  g_root = root;
  while (g_root.size() > 1 && g_root.back() == '/') g_root.pop_back();
}
const std::string& path_root() { return g_root; }
void set_socket_prefix(const std::string& prefix) { g_socket_prefix = prefix; }

std::string map_path(const char* p) {
  if (p == nullptr) return std::string();
  // With root "/tree", "/sys/x" becomes "/tree/sys/x", while "sys/x" is returned unchanged.
  if (p[0] != '/' || g_root.empty()) return p;
  return g_root + p;
}

std::string map_socket_name(const char* name) { return g_socket_prefix + name; }

int open_path(const char* path, int flags, mode_t mode) {
  // The temporary string lives until the full call ends, so its c_str() stays valid throughout.
  return ::open(map_path(path).c_str(), flags, mode);
}
FILE* fopen_path(const char* path, const char* mode) { return ::fopen(map_path(path).c_str(), mode); }
DIR* opendir_path(const char* path) { return ::opendir(map_path(path).c_str()); }
int stat_path(const char* path, struct stat* st) { return ::stat(map_path(path).c_str(), st); }
int lstat_path(const char* path, struct stat* st) { return ::lstat(map_path(path).c_str(), st); }
// Also false when lstat fails, for instance because nothing stands at path.
bool is_link_path(const char* path) {
  struct stat st;
  return lstat_path(path, &st) == 0 && S_ISLNK(st.st_mode);
}
int access_path(const char* path, int mode) { return ::access(map_path(path).c_str(), mode); }
int mkdir_path(const char* path, mode_t mode) { return ::mkdir(map_path(path).c_str(), mode); }
int chmod_path(const char* path, mode_t mode) { return ::chmod(map_path(path).c_str(), mode); }
int remove_path(const char* path) { return ::remove(map_path(path).c_str()); }
int rename_path(const char* from, const char* to) {
  return ::rename(map_path(from).c_str(), map_path(to).c_str());
}

}  // namespace ft
