// The shell's "rm" as the program uses it, inside the device tree.
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "platform/paths.h"
#include "sim/app_platform.h"

namespace fs = std::filesystem;

namespace sim {

// False means the command is not of a form handled here, with *status untouched; true means it was
// carried out, even if the removal failed. "rm -f" alone has two words, so "-f" is taken as the
// path and refused for lacking a leading '/'.
bool run_tree_rm(const std::string& cmd, int* status) {
  std::istringstream in(cmd);
  std::vector<std::string> words;
  for (std::string w; in >> w;) words.push_back(w);
  if (words.empty() || words[0] != "rm") return false;
  bool force = words.size() == 3 && words[1] == "-f";
  if (words.size() != (force ? 3u : 2u)) return false;
  const std::string& path = words.back();
  if (path.empty() || path[0] != '/' || path.find("..") != std::string::npos) return false;
  std::string name = path.substr(path.rfind('/') + 1);
  if (name.empty() || (name.find('*') != std::string::npos && name != "*")) return false;

  std::error_code ec;
  bool ok = true;
  if (name == "*") {
    // The shell leaves the pattern as it is when nothing matches.
    std::string dir = ft::map_path(path.substr(0, path.size() - 1));
    // Collected first, because removing entries during the iteration could change what it visits.
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(dir, ec)) {
      if (entry.path().filename().string()[0] != '.') files.push_back(entry.path());
    }
    if (files.empty()) ok = force;
    for (const auto& f : files) {
      // symlink_status does not follow links, so a link to a folder is removed like a file.
      if (fs::is_directory(fs::symlink_status(f, ec))) {
        ok = false;  // rm without -r keeps folders
      } else if (!fs::remove(f, ec)) {
        ok = false;
      }
    }
  } else {
    std::string file = ft::map_path(path);
    bool removed = !fs::is_directory(fs::symlink_status(file, ec)) && fs::remove(file, ec);
    // With -f a missing file is success, but one that is still there is not.
    ok = removed || (force && !fs::exists(fs::symlink_status(file, ec)));
  }
  *status = ok ? 0 : 1 << 8;
  return true;
}

}  // namespace sim
