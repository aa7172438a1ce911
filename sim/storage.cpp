// The SD card, the eMMC, the program's mounts and its environment.
#include "sim/storage.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "sim/module.h"
#include "sim/phone.h"
#include "sim/script.h"
#include "sim/state_controls.h"

namespace fs = std::filesystem;

namespace sim {
namespace {

// Keeps an emulated SD card as plain files and folders below a root folder, and works on them from
// two sides. For the program, a mount swaps the target folder for a symbolic link to the card's
// folder and notes it in a table, an open consults the read-only flag and the fault file, and
// variables come from a text file. For the phone, script commands create, move or remove those
// same files, and the program's end walks the table to undo the links. Nothing is cached between
// calls, so a change by one side shows at the other's next access.
constexpr const char* kCardNodes[] = {"/dev/block/mmcblk1p1", "/dev/block/platform/sdio_sd/mmcblk1p1"};
constexpr const char* kCardSysfs = "/sys/block/mmcblk1";
constexpr const char* kCardMountPoint = "/storage/sdcard0";
constexpr unsigned long kCardSectors = 15523840;  // a card of 7580 MB
constexpr unsigned long kEmmcSectors = 15269888;  // 7.28 GB
constexpr const char* kStorageVariables[] = {"SECONDARY_STORAGE", "EXTERNAL_STORAGE"};

// Matches the phone path by its exact spelling, so a node reached through a link or with a doubled
// slash is not taken for the card.
bool is_card_node(const char* path) {
  for (const char* n : kCardNodes) {
    if (strcmp(path, n) == 0) return true;
  }
  return false;
}

// Uses lstat, so a link counts as present even when its target is gone.
bool lexists(const std::string& host) {
  struct stat st;
  return lstat(host.c_str(), &st) == 0;
}

// A missing file gives an empty list, just as an empty one does; callers rely on this to read
// absent state as "nothing set". Blank lines are dropped.
std::vector<std::string> read_lines(const std::string& host) {
  std::vector<std::string> lines;
  std::ifstream in(host);
  std::string l;
  while (std::getline(in, l)) {
    if (!l.empty()) lines.push_back(l);
  }
  return lines;
}

// Replaces a state file of the tree in one step (the other process may be
// reading it).
bool write_state(const std::string& host, const std::string& text) {
  std::error_code ec;
  fs::create_directories(fs::path(host).parent_path(), ec);
  // The temporary file lies beside the target because rename replaces in one step only within a
  // file system. The process id keeps two writing processes from sharing one temporary file.
  std::string tmp = host + ".tmp." + std::to_string(getpid());
  {
    // The inner block ends the stream's life, which flushes and closes the file before the rename
    // makes it visible.
    std::ofstream out(tmp, std::ios::trunc);
    if (!out) return false;
    out << text;
    if (!out) return false;
  }
  return rename(tmp.c_str(), host.c_str()) == 0;
}

std::string covered_path(const std::string& root, const std::string& target) {
  return root + kCoveredFolder + target;
}

}  // namespace

// ---- the program's side ----

int storage_mount(const std::string& root, const char* source, const char* target, const char* fstype) {
  // The target is appended to root as text, so it must be absolute. Any ".." is refused, even
  // inside a name such as "a..b", to keep the mount point below root.
  if (source == nullptr || target == nullptr || fstype == nullptr || target[0] != '/' ||
      strstr(target, "..") != nullptr) {
    errno = EINVAL;
    return -1;
  }
  // Existence is tested before the kind of node: a removed card has lost its nodes and so gives
  // ENOENT, while some other existing file gives ENOTBLK.
  if (!lexists(root + source)) {
    errno = ENOENT;
    return -1;
  }
  if (!is_card_node(source)) {
    errno = ENOTBLK;  // nothing else of the tree is a block device with a file system
    return -1;
  }
  if (strcmp(fstype, "vfat") != 0) {
    errno = ENODEV;
    return -1;
  }
  const std::string card = root + kCardFolder;
  if (!fs::is_directory(card)) {
    errno = ENOMEDIUM;
    return -1;
  }
  const std::string point = root + target;
  struct stat st;
  // lstat looks at the mount point itself. A mounted point is a link, and it still counts as
  // mounted when the card has been taken out and the link dangles.
  if (lstat(point.c_str(), &st) != 0) {
    errno = ENOENT;
    return -1;
  }
  if (S_ISLNK(st.st_mode)) {
    errno = EBUSY;  // mounted already
    return -1;
  }
  if (!S_ISDIR(st.st_mode)) {
    errno = ENOTDIR;
    return -1;
  }
  // What the folder held stays hidden until the card is unmounted.
  std::error_code ec;
  // The folder has to leave its place before a link can take its name. An empty one is simply
  // deleted, since storage_unmount_all can make it anew; a filled one moves below the covered
  // folder, "/storage/sdcard0" to "/.sim/covered/storage/sdcard0".
  if (fs::is_empty(point, ec)) {
    if (rmdir(point.c_str()) != 0) return -1;
  } else {
    const std::string hidden = covered_path(root, target);
    fs::create_directories(fs::path(hidden).parent_path(), ec);
    if (rename(point.c_str(), hidden.c_str()) != 0) return -1;
  }
  if (symlink(card.c_str(), point.c_str()) != 0) return -1;
  // The table is what storage_unmount_all works from; a link without a line here would outlive the
  // program.
  std::ofstream table(root + kMountTable, std::ios::app);
  table << target << "\n";
  return 0;
}

namespace {

// Whether the folder of the host path, with every link resolved, lies on the
// card.
bool on_card(const std::string& root, const std::string& host) {
  char dir[PATH_MAX], card[PATH_MAX];
  // The parent is resolved rather than the file, because a file about to be created does not exist
  // yet and realpath would fail on it.
  std::string parent = fs::path(host).parent_path().string();
  if (realpath(parent.c_str(), dir) == nullptr || realpath((root + kCardFolder).c_str(), card) == nullptr)
    return false;
  size_t n = strlen(card);
  // The character after the prefix must end the path or start a new component. Without that test
  // "/.sim/sdcard.removed" would pass as lying in "/.sim/sdcard", as the first 12 characters
  // agree.
  return strncmp(dir, card, n) == 0 && (dir[n] == '\0' || dir[n] == '/');
}

// The fault set for the card's files ("" for none).
std::string card_fault(const std::string& root) {
  std::vector<std::string> lines = read_lines(root + kCardFaultFile);
  return lines.empty() ? "" : lines.front();
}

}  // namespace

int storage_open_file(const std::string& root, const char* path, int flags, mode_t mode) {
  // Absolute paths are moved below root and relative ones are used as they are. A null path
  // becomes an empty one, which open refuses with ENOENT.
  const std::string host = path != nullptr && path[0] == '/' ? root + path : (path ? path : "");
  // O_CREAT and O_TRUNC count as writing even together with O_RDONLY, as both can change the card.
  const bool writes = (flags & O_ACCMODE) != O_RDONLY || (flags & (O_CREAT | O_TRUNC)) != 0;
  if (writes && lexists(root + kCardReadOnlyFlag) && on_card(root, host)) {
    errno = EROFS;
    return -1;
  }
  // The real file is opened first even on a faulty card, so that it is created or truncated and
  // ordinary errors such as ENOENT come out unchanged.
  int fd = ::open(host.c_str(), flags | O_CLOEXEC, mode);
  if (fd < 0) return fd;
  const std::string fault = card_fault(root);
  if (fault.empty() || !on_card(root, host)) return fd;
  // Transfers on the faulty card: a device that fails them the same way.
  const char* stand_in = fault == "write" ? "/dev/full" : fault == "read" ? "/dev/null" : "/dev/zero";
  // Only the access mode is handed on; creation and truncation have already been applied to the
  // real file.
  int faulty = ::open(stand_in, (flags & O_ACCMODE) | O_CLOEXEC);
  ::close(fd);
  return faulty;
}

bool storage_shell_mount(const std::string& root, const std::string& cmd, int* status) {
  std::istringstream in(cmd);
  std::vector<std::string> words;
  for (std::string w; in >> w;) words.push_back(w);
  // Exactly five words are accepted, for example "mount -t vfat /dev/block/mmcblk1p1
  // /storage/sdcard0", where words 2, 3 and 4 are type, source and target. Anything else, such as
  // a command with further options, returns false and leaves *status alone. A failed mount gives
  // 32 << 8 = 8192, from which WEXITSTATUS yields 32.
  if (words.size() != 5 || words[0] != "mount" || words[1] != "-t") return false;
  *status = storage_mount(root, words[3].c_str(), words[4].c_str(), words[2].c_str()) == 0 ? 0 : 32 << 8;
  return true;
}

int storage_get_env(const std::string& root, const char* name, char* value, size_t size) {
  // The "=" belongs to the prefix, so asking for "EXTERNAL" does not match the line of
  // "EXTERNAL_STORAGE".
  const std::string prefix = std::string(name) + "=";
  for (const std::string& l : read_lines(root + kEnvFile)) {
    if (l.compare(0, prefix.size(), prefix) != 0) continue;
    std::string v = l.substr(prefix.size());
    // A value too long for the buffer is cut and still ends in a zero byte, but the full length is
    // returned: "/storage/sdcard0" with size 8 stores "/storag" and returns 16. With size 0
    // nothing is stored.
    if (size > 0) snprintf(value, size, "%s", v.c_str());
    return static_cast<int>(v.size());
  }
  return -1;
}

// ---- the phone's side ----

void storage_unmount_all(const std::string& root) {
  for (const std::string& target : read_lines(root + kMountTable)) {
    if (target.empty() || target[0] != '/' || target.find("..") != std::string::npos) continue;
    const std::string point = root + target;
    struct stat st;
    // Only links are undone. A target listed twice is a folder again by its second turn and is
    // skipped, so the restored contents stay.
    if (lstat(point.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) continue;
    unlink(point.c_str());
    const std::string hidden = covered_path(root, target);
    // The rename fails when nothing was hidden, which is the case of a folder that was empty at
    // mount time; a fresh empty folder then takes its place.
    if (rename(hidden.c_str(), point.c_str()) != 0) mkdir(point.c_str(), 0755);
  }
  unlink((root + kMountTable).c_str());
}

namespace {

// Rewrites the whole file without the old line of the name and appends the new one, so a name
// changed here has one line and moves to the end. A null value just drops the line, and unsetting
// an unknown name succeeds.
bool set_env(Phone& phone, const std::string& name, const std::string* value) {
  std::string text;
  for (const std::string& l : read_lines(phone.tree_path(kEnvFile))) {
    if (l.compare(0, name.size() + 1, name + "=") != 0) text += l + "\n";
  }
  if (value != nullptr) text += name + "=" + *value + "\n";
  return write_state(phone.tree_path(kEnvFile), text);
}

bool insert_card(Phone& phone, unsigned long sectors) {
  const std::string card = phone.tree_path(kCardFolder), out = phone.tree_path(kCardOutFolder);
  // A card already in keeps its contents and only its nodes and size are written again. Otherwise
  // the folder set aside by remove_card comes back with its files, or an empty one is made if
  // there is none.
  if (!fs::is_directory(card)) {
    if (rename(out.c_str(), card.c_str()) != 0 && !phone.make_dir(kCardFolder)) return false;
  }
  for (const char* n : kCardNodes) {
    if (!phone.write_file(n, "", 0666)) return false;
  }
  return phone.write_file(std::string(kCardSysfs) + "/size", std::to_string(sectors) + "\n");
}

bool remove_card(Phone& phone) {
  for (const char* n : kCardNodes) phone.remove(n);
  phone.remove(kCardSysfs);
  // A mount of the card stays, as on a phone, but leads nowhere now.
  const std::string card = phone.tree_path(kCardFolder), out = phone.tree_path(kCardOutFolder);
  // This return must precede the removal below: with the card already out, the set-aside folder
  // holds its only contents, and a second "sdcard remove" would delete them.
  if (!fs::is_directory(card)) return true;
  // An older set-aside folder is cleared first, since rename does not replace a folder that has
  // entries.
  phone.remove(kCardOutFolder);
  return rename(card.c_str(), out.c_str()) == 0;
}

bool parse_sectors(const std::string& tok, unsigned long* out, std::string* e) {
  long v;
  if (!Script::parse_int(tok, &v) || v < 0) {
    *e = "bad sector count: " + tok;
    return false;
  }
  *out = static_cast<unsigned long>(v);
  return true;
}

// Sets up the tree at the start, clears the program's mounts at its end and offers the script
// commands. It has no fields; each command works on the tree directly.
class StorageModule : public Module {
 public:
  void create_tree(Phone& phone) override {
    insert_card(phone, kCardSectors);
    // The mount point has to exist as a folder, or storage_mount answers ENOENT.
    phone.make_dir(kCardMountPoint);
    phone.make_dir("/sdcard");
    phone.write_file("/sys/block/mmcblk0/size", std::to_string(kEmmcSectors) + "\n");
    std::string env;
    for (const char* v : kStorageVariables) env += std::string(v) + "=" + kCardMountPoint + "\n";
    phone.write_file(kEnvFile, env);
  }

  void program_stopped(Phone& phone) override { storage_unmount_all(phone.root()); }

  void add_commands(std::vector<Command>& c) override {
    c.push_back({"sdcard",
                 "sdcard insert [SECTORS] | remove | protect | unprotect | fault write|read|corrupt|none",
                 [](Script& s, const auto& a, std::string* e) {
                   const std::string usage =
                       "usage: sdcard insert [SECTORS] | remove | protect | unprotect | fault "
                       "write|read|corrupt|none";
                   // a[0] is the command's own name. "insert" takes two or three words, "fault"
                   // exactly three and the others exactly two.
                   if (a.size() < 2 || (a[1] != "insert" && a[1] != "fault" && a.size() != 2) ||
                       (a[1] == "fault" && a.size() != 3) || a.size() > 3) {
                     *e = usage;
                     return false;
                   }
                   Phone& p = s.phone();
                   bool ok;
                   if (a[1] == "insert") {
                     unsigned long sectors = kCardSectors;
                     // parse_sectors has set its own message, which the general one at the end
                     // must not replace.
                     if (a.size() == 3 && !parse_sectors(a[2], &sectors, e)) return false;
                     ok = insert_card(p, sectors);
                   } else if (a[1] == "remove") {
                     ok = remove_card(p);
                   } else if (a[1] == "protect") {
                     ok = p.write_file(kCardReadOnlyFlag, "");
                   } else if (a[1] == "unprotect") {
                     ok = p.remove(kCardReadOnlyFlag);
                   } else if (a[1] == "fault" && a[2] == "none") {
                     // The result is ignored so that clearing a fault that was not set succeeds
                     // too.
                     p.remove(kCardFaultFile);
                     ok = true;
                   } else if (a[1] == "fault" && (a[2] == "write" || a[2] == "read" || a[2] == "corrupt")) {
                     ok = p.write_file(kCardFaultFile, a[2] + "\n");
                   } else {
                     *e = usage;
                     return false;
                   }
                   if (!ok) *e = "cannot change the card in the tree";
                   return ok;
                 }});
    c.push_back({"env", "env NAME VALUE", [](Script& s, const auto& a, std::string* e) {
                   if (a.size() != 3 || a[1].empty() || a[1].find_first_of("=\n") != std::string::npos ||
                       a[2].find('\n') != std::string::npos) {
                     *e = "usage: env NAME VALUE (NAME without '=', neither with a line end)";
                     return false;
                   }
                   std::string value = Script::unescape(a[2]);
                   // Checked again after unescaping, which can bring in characters the raw word
                   // did not show; a line end would split the entry in the file. The explicit
                   // length 2 is needed for the zero byte to be among the characters searched.
                   if (value.find_first_of(std::string("\n\0", 2)) != std::string::npos) {
                     *e = "VALUE holds no line end and no zero byte";
                     return false;
                   }
                   if (!set_env(s.phone(), a[1], &value)) {
                     *e = "cannot write the environment";
                     return false;
                   }
                   return true;
                 }});
    c.push_back({"env-unset", "env-unset NAME", [](Script& s, const auto& a, std::string* e) {
                   if (a.size() != 2 || a[1].find_first_of("=\n") != std::string::npos) {
                     *e = "usage: env-unset NAME";
                     return false;
                   }
                   if (!set_env(s.phone(), a[1], nullptr)) {
                     *e = "cannot write the environment";
                     return false;
                   }
                   return true;
                 }});
  }
};

const bool registered = register_module(std::make_unique<StorageModule>());

// The order of the choices matters: exists_choice yields 0 for an existing path, so "in" has to
// come first. The protection row has no reader for its current state.
std::vector<StateControl> state_rows() {
  return {
      {"sdcard",
       "Storage",
       "SD card",
       {{"in", "sdcard insert"}, {"out", "sdcard remove"}},
       exists_choice("/sys/block/mmcblk1")},
      {"sdcard-protect",
       "Storage",
       "SD card write protection",
       {{"off", "sdcard unprotect"}, {"on", "sdcard protect"}},
       nullptr},
  };
}
const bool rows = add_state_controls(80, state_rows());

}  // namespace
}  // namespace sim
