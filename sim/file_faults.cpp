// Hostile files and a full disk, for the program's fixed paths: a script
// plants a FIFO, a folder or a link where the program expects a file or a
// folder, checks what stands there afterwards, and makes a folder's file
// system full. An unprivileged run cannot mount a small file system, so the
// full disk is a fault of the program's file layer: the folders listed in the
// tree's "/.sim/full" make every replace in them fail with ENOSPC, as a full
// file system fails the write.
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/paths.h"
#include "sim/module.h"
#include "sim/phone.h"
#include "sim/script.h"

namespace fs = std::filesystem;

namespace sim {
namespace {

constexpr const char* kFullList = "/.sim/full";

std::string trimmed(std::string p) {
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  return p;
}

std::vector<std::string> read_list(const std::string& file) {
  std::vector<std::string> folders;
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty()) folders.push_back(line);
  }
  return folders;
}

// The program's side: asked by each replace with the folder's phone path.
bool folder_full(const char* phone_dir) {
  const std::string& root = ft::path_root();
  if (root.empty() || phone_dir == nullptr) return false;
  const std::string dir = trimmed(phone_dir);
  for (const std::string& full : read_list(root + kFullList)) {
    if (dir == full ||
        (dir.size() > full.size() && dir.compare(0, full.size(), full) == 0 && dir[full.size()] == '/'))
      return true;
  }
  return false;
}

const bool check_installed = [] {
  ft::set_full_folder_check(folder_full);
  return true;
}();

bool phone_path_ok(const std::string& p, std::string* e) {
  if (p.empty() || p[0] != '/' || p.find("..") != std::string::npos) {
    *e = "a phone path (absolute, without ..) is needed: " + p;
    return false;
  }
  return true;
}

const char* kind_word(const fs::path& p) {
  std::error_code ec;
  fs::file_status st = fs::symlink_status(p, ec);
  switch (st.type()) {
    case fs::file_type::not_found:
      return "absent";
    case fs::file_type::regular:
      return "file";
    case fs::file_type::directory:
      return "folder";
    case fs::file_type::symlink:
      return "link";
    case fs::file_type::fifo:
      return "fifo";
    default:
      return "other";
  }
}

bool plant(Script& s, const std::vector<std::string>& a, std::string* e) {
  const char* usage = "usage: plant fifo|folder PATH | plant link PATH TARGET";
  if (a.size() < 3 || (a[1] == "link" ? a.size() != 4 : a.size() != 3)) {
    *e = usage;
    return false;
  }
  if (!phone_path_ok(a[2], e)) return false;
  const fs::path where = s.phone().tree_path(trimmed(a[2]));
  if (a[1] != "fifo" && a[1] != "folder" && a[1] != "link") {
    *e = usage;
    return false;
  }
  if (a[1] == "link" && !phone_path_ok(a[3], e)) return false;
  std::error_code ec;
  fs::create_directories(where.parent_path(), ec);
  // The running program may write into what is being replaced (its log
  // thread keeps adding files to the log folder), so the removal can lose a
  // race with a new entry: take it away again until the plant holds.
  bool ok = false;
  for (int attempt = 0; attempt < 50 && !ok; ++attempt) {
    // Whatever stood there goes first (a link itself, never its target).
    if (fs::is_directory(fs::symlink_status(where, ec))) {
      fs::remove_all(where, ec);
    } else {
      fs::remove(where, ec);
    }
    if (a[1] == "fifo") {
      ok = ::mkfifo(where.c_str(), 0666) == 0;
    } else if (a[1] == "folder") {
      ok = fs::create_directory(where, ec) && !ec;
    } else {
      fs::create_symlink(s.phone().tree_path(trimmed(a[3])), where, ec);
      ok = !ec;
    }
  }
  if (!ok) *e = "cannot plant " + a[1] + " at " + a[2];
  return ok;
}

bool expect_kind(Script& s, const std::vector<std::string>& a, std::string* e) {
  if (a.size() != 3) {
    *e = "usage: expect-kind PATH file|fifo|folder|link|absent";
    return false;
  }
  if (!phone_path_ok(a[1], e)) return false;
  const char* found = kind_word(s.phone().tree_path(trimmed(a[1])));
  if (a[2] == found) return true;
  *e = a[1] + " is " + found + ", not " + a[2];
  return false;
}

bool disk_full(Script& s, const std::vector<std::string>& a, std::string* e) {
  if (a.size() != 3 || (a[2] != "on" && a[2] != "off")) {
    *e = "usage: disk-full FOLDER on|off";
    return false;
  }
  if (!phone_path_ok(a[1], e)) return false;
  const std::string folder = trimmed(a[1]);
  const std::string list = s.phone().tree_path(kFullList);
  std::vector<std::string> folders = read_list(list);
  folders.erase(std::remove(folders.begin(), folders.end(), folder), folders.end());
  if (a[2] == "on") folders.push_back(folder);
  std::string text;
  for (const std::string& f : folders) text += f + "\n";
  if (!s.phone().write_file(kFullList, text)) {
    *e = "cannot write " + std::string(kFullList);
    return false;
  }
  return true;
}

class FileFaultsModule : public Module {
 public:
  void add_commands(std::vector<Command>& c) override {
    c.push_back({"plant", "plant fifo|folder PATH | plant link PATH TARGET", plant});
    c.push_back({"expect-kind", "expect-kind PATH file|fifo|folder|link|absent", expect_kind});
    c.push_back({"disk-full", "disk-full FOLDER on|off", disk_full});
  }
};

const bool registered = register_module(std::make_unique<FileFaultsModule>());

}  // namespace
}  // namespace sim
