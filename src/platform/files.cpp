/*
 * Opens, reads, writes, removes and replaces files named by phone paths. Work on a fixed path cuts
 * it with split_path, walks to its folder with open_folder and then acts on the last name relative
 * to that folder's descriptor, so a path changed meanwhile cannot lead to another folder. A
 * crash-safe replace keeps its state in PendingReplace: begin leaves a written temporary, then
 * finish renames it into place or abandon removes it. Attribute access goes through the platform
 * backend instead. Since errno carries the reason of a failure, several functions save and restore
 * it around clean-up calls.
 */
#include "platform/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "platform/log.h"
#include "platform/paths.h"
#include "platform/platform.h"

namespace ft {

ssize_t read_all(int fd, void* buf, size_t n) {
  char* p = static_cast<char*>(buf);
  size_t done = 0;
  while (done < n) {
    ssize_t r = ::read(fd, p + done, n - done);
    if (r < 0 && errno == EINTR) continue;
    // Bytes already read win over the error: with n = 10, a read of 4 followed by a failure
    // returns 4, so a caller must compare the result with n.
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
      // A write of 0 bytes leaves errno as it was, so a code is set here for callers that report
      // the short count.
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
  // Offering one byte less than size leaves the last zero from memset in place as the terminator.
  return platform().read_attr(path, buf, size - 1);
}

int read_attr_int(const char* path, size_t size) {
  // A size of 0 becomes a one-byte buffer, which holds just the terminator, so the text parses as
  // 0.
  std::vector<char> buf(size > 0 ? size : 1);
  if (read_attr(path, buf.data(), buf.size()) < 0) return 0;
  return atoi(buf.data());
}

unsigned long read_attr_ulong(const char* path, size_t size, int base) {
  std::vector<char> buf(size > 0 ? size : 1);
  if (read_attr(path, buf.data(), buf.size()) < 0) return 0;
  // Parsing stops at the first character that is no digit of the base, such as the closing
  // newline: "1f" gives 31 in base 16 but 1 in base 10.
  return strtoul(buf.data(), nullptr, base);
}

ssize_t write_attr(const char* path, const void* data, size_t n) {
  return platform().write_attr(path, data, n);
}

ssize_t write_attr(const char* path, const char* text) {
  // The length is taken as 0 for null text, because strlen must not be given a null pointer.
  return write_attr(path, text, text != nullptr ? strlen(text) : 0);
}

// ---- fixed paths ----

namespace {

// Null, the initial value, means no fault is simulated and begin goes on to the real write.
FullFolderCheck g_full_check = nullptr;

// A phone path cut into its folder and its last name ("/a/b" -> "/a", "b";
// "b" -> ".", "b"). Trailing slashes belong to neither.
void split_path(const char* path, std::string* dir, std::string* base) {
  std::string p = path != nullptr ? path : "";
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  // With the trailing slashes gone, "/a/b/" cuts at the second slash into "/a" and "b", and "/b"
  // into "/" and "b". For "/" itself the base comes out empty, which make_folder has to refuse.
  size_t slash = p.find_last_of('/');
  if (slash == std::string::npos) {
    *dir = ".";
    *base = p;
  } else {
    *dir = slash == 0 ? "/" : p.substr(0, slash);
    *base = p.substr(slash + 1);
  }
}

EntryKind kind_of(mode_t mode) {
  if (S_ISREG(mode)) return EntryKind::regular;
  if (S_ISDIR(mode)) return EntryKind::folder;
  // This can match only for a mode taken without following links, as kind_at does; fstat on an
  // opened file describes the file itself.
  if (S_ISLNK(mode)) return EntryKind::link;
  return EntryKind::other;
}

// What stands at base in the folder dfd, a link not followed.
EntryKind kind_at(int dfd, const char* base) {
  struct stat st;
  // Any failure of fstatat counts as missing, and errno is then overwritten; callers that still
  // need the earlier errno save it first.
  if (::fstatat(dfd, base, &st, AT_SYMLINK_NOFOLLOW) != 0) return EntryKind::missing;
  return kind_of(st.st_mode);
}

// The kind after open_folder failed with errno.
EntryKind kind_of_failed_walk() { return errno == ENOENT ? EntryKind::missing : EntryKind::unreachable; }

}  // namespace

int open_folder(const char* dir) {
  if (dir == nullptr || dir[0] == '\0') {
    errno = EINVAL;
    return -1;
  }
  const std::string d(dir);
  UniqueFd fd;
  size_t pos = 0;
  if (d[0] == '/') {
    // The device-tree folder is the phone's "/": how the host reaches it is
    // the host's business.
    const std::string& root = path_root();
    fd.reset(::open(root.empty() ? "/" : root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    pos = 1;
  } else {
    fd.reset(::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  }
  if (!fd.valid()) return -1;
  // For "/data/misc/" pos starts at 1, "data" ends at 5, "misc" runs from 6 to 10, and pos 11
  // equals the size, which ends the walk. For "/" the loop never runs and the root's own
  // descriptor is returned.
  while (pos < d.size()) {
    size_t end = d.find('/', pos);
    if (end == std::string::npos) end = d.size();
    const std::string name = d.substr(pos, end - pos);
    pos = end + 1;
    // Doubled slashes and "." name the folder already held, so they take no step.
    if (name.empty() || name == ".") continue;
    // Refused because going up from the root folder could leave the device-tree folder on the
    // virtual phone.
    if (name == "..") {
      errno = EINVAL;
      return -1;
    }
    // Opening relative to the folder held makes O_NOFOLLOW cover each component; on a whole path
    // it would guard just the last one.
    int next = ::openat(fd.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (next < 0) {
      // O_DIRECTORY may win over O_NOFOLLOW: a link says so itself.
      if (errno == ENOTDIR && kind_at(fd.get(), name.c_str()) == EntryKind::link) errno = ELOOP;
      return -1;
    }
    // The parent is given up only now, since openat and kind_at above still needed its descriptor.
    fd.reset(next);
  }
  return fd.release();
}

int make_folder(const char* dir, mode_t mode) {
  std::string parent, name;
  split_path(dir, &parent, &name);
  if (name.empty() || name == "." || name == "..") {
    errno = EINVAL;
    return -1;
  }
  UniqueFd pfd(open_folder(parent.c_str()));
  if (!pfd.valid()) return -1;
  // Making first and looking afterwards leaves no gap between a check and the mkdirat in which
  // another process could make the folder. A folder that already stands there keeps its own mode.
  if (::mkdirat(pfd.get(), name.c_str(), mode) == 0) return 0;
  if (errno != EEXIST) return -1;
  switch (kind_at(pfd.get(), name.c_str())) {
    case EntryKind::folder:
      return 0;
    case EntryKind::link:
      errno = ELOOP;
      return -1;
    default:
      // Set again because the fstatat in kind_at may have changed errno.
      errno = EEXIST;
      return -1;
  }
}

EntryKind entry_kind(const char* path) {
  std::string dir, base;
  split_path(path, &dir, &base);
  UniqueFd dfd(open_folder(dir.c_str()));
  // A folder that does not exist gives missing; a link or a plain file on the way gives
  // unreachable.
  if (!dfd.valid()) return kind_of_failed_walk();
  int saved = errno;
  EntryKind kind = kind_at(dfd.get(), base.c_str());
  // A kind was determined, so a failed fstatat on a missing entry does not show through in errno.
  errno = saved;
  return kind;
}

const char* entry_kind_name(const char* path, EntryKind kind) {
  switch (kind) {
    case EntryKind::missing:
      return "missing";
    case EntryKind::regular:
      return "a regular file";
    case EntryKind::folder:
      return "a folder";
    case EntryKind::link:
      return "a symbolic link";
    case EntryKind::unreachable:
      return "behind a folder that is a link or not a folder";
    case EntryKind::other:
      break;
  }
  // EntryKind::other does not say which special file it was, so the path is looked at again. If
  // the entry has changed or gone since, the general wording below is used.
  struct stat st;
  if (lstat_path(path, &st) == 0) {
    if (S_ISFIFO(st.st_mode)) return "a FIFO";
    if (S_ISSOCK(st.st_mode)) return "a socket";
    if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) return "a device node";
  }
  return "not a regular file";
}

int open_fixed(const char* path, int flags, mode_t mode, const char* who, EntryKind* kind) {
  EntryKind local = EntryKind::missing;
  // Binding k to a local when kind is null lets the code below set it without further checks.
  EntryKind& k = kind != nullptr ? *kind : local;
  k = EntryKind::missing;
  std::string dir, base;
  split_path(path, &dir, &base);
  UniqueFd dfd(open_folder(dir.c_str()));
  UniqueFd fd;
  if (!dfd.valid()) {
    k = kind_of_failed_walk();
    // Returns without a log line, and errno is already ENOENT from the walk.
    if (k == EntryKind::missing) return -1;
  } else {
    fd.reset(::openat(dfd.get(), base.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, mode));
    if (fd.valid()) {
      struct stat st;
      if (::fstat(fd.get(), &st) != 0) return -1;
      k = kind_of(st.st_mode);
    } else {
      const int saved = errno;
      k = kind_at(dfd.get(), base.c_str());
      // A plain open failure keeps its own errno, for example EACCES on a regular file. Other
      // kinds go on to the log below: a FIFO without a reader opened for writing fails with ENXIO,
      // a link with ELOOP, and both end as missing.
      if (k == EntryKind::regular || k == EntryKind::missing) {
        errno = saved;
        return -1;
      }
    }
  }
  if (k != EntryKind::regular) {
    fd.reset();
    if (who != nullptr) {
      FT_LOG(ANDROID_LOG_ERROR, who, "mmitest %s is %s, not a regular file: treated as missing\n", path,
             entry_kind_name(path, k));
    }
    // Set after the logging and the look-ups it makes, which may change errno.
    errno = ENOENT;
    return -1;
  }
  // O_NONBLOCK was needed just for the open. It is cleared even if the caller passed it in flags,
  // and a failing fcntl does not fail the open.
  int fl = ::fcntl(fd.get(), F_GETFL);
  if (fl >= 0) (void)::fcntl(fd.get(), F_SETFL, fl & ~O_NONBLOCK);
  return fd.release();
}

FILE* fopen_fixed(const char* path, const char* who) {
  UniqueFd fd(open_fixed(path, O_RDONLY, 0, who));
  if (!fd.valid()) return nullptr;
  FILE* f = ::fdopen(fd.get(), "r");
  // The stream owns the descriptor only once fdopen succeeds. Until then UniqueFd keeps it and
  // closes it on failure; releasing it here prevents a double close.
  if (f != nullptr) fd.release();
  return f;
}

int remove_entry(const char* path, bool empty_folder_too) {
  std::string dir, base;
  split_path(path, &dir, &base);
  UniqueFd dfd(open_folder(dir.c_str()));
  if (!dfd.valid()) return -1;
  if (::unlinkat(dfd.get(), base.c_str(), 0) == 0) return 0;
  // unlinkat refuses a folder with EISDIR on Linux and EPERM under POSIX; either leads to the
  // second try, which fails on a folder that is not empty.
  if (!empty_folder_too || (errno != EISDIR && errno != EPERM)) return -1;
  return ::unlinkat(dfd.get(), base.c_str(), AT_REMOVEDIR);
}

int rename_entry(const char* from, const char* to) {
  std::string from_dir, from_base, to_dir, to_base;
  split_path(from, &from_dir, &from_base);
  split_path(to, &to_dir, &to_base);
  UniqueFd from_fd(open_folder(from_dir.c_str()));
  if (!from_fd.valid()) return -1;
  UniqueFd to_fd(open_folder(to_dir.c_str()));
  if (!to_fd.valid()) return -1;
  // Both names must lie on one file system, else renameat fails with EXDEV; an existing file at
  // the new name is replaced in the same step.
  return ::renameat(from_fd.get(), from_base.c_str(), to_fd.get(), to_base.c_str());
}

// The pid in a name is not compared with running processes, so the temporary of a replace still
// pending matches too. Call this before a replace of the same path is begun.
int remove_stale_temporaries(const char* path, const char* who) {
  std::string dir, base;
  split_path(path, &dir, &base);
  UniqueFd dfd(open_folder(dir.c_str()));
  if (!dfd.valid()) return 0;
  // A second descriptor of the same folder, because closedir closes the one given to fdopendir
  // while dfd is still needed for the unlinkat calls.
  UniqueFd listing(::openat(dfd.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  DIR* d = listing.valid() ? ::fdopendir(listing.get()) : nullptr;
  if (d == nullptr) return 0;
  listing.release();
  const std::string prefix = base + ".tmp.";
  // Names are gathered first and removed after closedir, so the folder does not change while
  // readdir walks it.
  std::vector<std::string> stale;
  while (struct dirent* e = ::readdir(d)) {
    const char* name = e->d_name;
    if (strncmp(name, prefix.c_str(), prefix.size()) != 0) continue;
    // "<pid>.<n>": two runs of digits around one dot, nothing else.
    const char* p = name + prefix.size();
    const char* pid = p;
    while (*p >= '0' && *p <= '9') p++;
    // For base "rec", "rec.tmp.812.3" passes both checks; "rec.tmp.812" fails here for want of the
    // second dot, and "rec.tmp.812.3x" fails below at the x.
    if (p == pid || *p != '.') continue;
    const char* n = ++p;
    while (*p >= '0' && *p <= '9') p++;
    if (p == n || *p != '\0') continue;
    if (kind_at(dfd.get(), name) == EntryKind::regular) stale.emplace_back(name);
  }
  ::closedir(d);
  int removed = 0;
  for (const std::string& name : stale) {
    if (::unlinkat(dfd.get(), name.c_str(), 0) != 0) continue;
    removed++;
    FT_LOG(ANDROID_LOG_DEBUG, who, "mmitest stale temporary %s%s%s removed\n", dir.c_str(),
           dir == "/" ? "" : "/", name.c_str());
  }
  return removed;
}

void set_full_folder_check(FullFolderCheck check) { g_full_check = check; }

// ---- crash-safe replace ----

int PendingReplace::begin(const char* path, const void* data, size_t n, const ReplaceOptions& options,
                          ReplaceStatus* status) {
  // An object can be used again: a replace still pending is dropped, with its temporary, before
  // the new one starts.
  abandon();
  ReplaceStatus local{false, 0};
  ReplaceStatus& st = status != nullptr ? *status : local;
  st = {false, 0};
  std::string dir, base;
  split_path(path, &dir, &base);
  // Every step works in the folder reached without following a link, so
  // that a link planted anywhere on the path never carries the file off.
  UniqueFd dfd(open_folder(dir.c_str()));
  if (!dfd.valid()) return -1;
  // The old file's mode and owner; a link standing where the file should be
  // is replaced, never followed. A folder cannot be replaced.
  struct stat old;
  const bool have_old = ::fstatat(dfd.get(), base.c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0;
  if (have_old && S_ISDIR(old.st_mode)) {
    errno = EISDIR;
    return -1;
  }
  const bool old_regular = have_old && S_ISREG(old.st_mode);

  // A name of its own: O_EXCL fails on anything already there, a planted
  // link included.
  static std::atomic<unsigned> serial{0};
  std::string tmp;
  UniqueFd fd;
  // Only a name already taken is worth another try, and each try draws the next serial; any other
  // error ends the loop at once.
  for (int attempt = 0; attempt < 8 && !fd.valid(); attempt++) {
    // This form must stay in step with the digits and dots that remove_stale_temporaries accepts,
    // or leftovers would no longer be found.
    tmp = base + ".tmp." + std::to_string(::getpid()) + "." + std::to_string(serial++);
    fd.reset(
        ::openat(dfd.get(), tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, options.mode));
    if (!fd.valid() && errno != EEXIST) break;
  }
  if (!fd.valid()) return -1;
  st.created = true;
  // fchmod ignores the umask, unlike openat: with mode 0666 and umask 022 a new file is 0644, but
  // 0666 when forced. Without force_mode an old 0600 file stays 0600.
  if (options.force_mode) {
    (void)::fchmod(fd.get(), options.mode & 07777);
  } else if (old_regular) {
    (void)::fchmod(fd.get(), old.st_mode & 07777);
  }
  if (old_regular && ::geteuid() == 0) (void)!::fchown(fd.get(), old.st_uid, old.st_gid);
  int saved = 0;
  if (g_full_check != nullptr && g_full_check(dir.c_str())) {
    st.written = 0;
    saved = ENOSPC;
  } else {
    st.written = write_all(fd.get(), data, n);
    if (st.written != static_cast<ssize_t>(n)) saved = errno != 0 ? errno : EIO;
  }
  if (saved != 0) {
    // The temporary goes before the error is reported, and errno is set last since unlinkat may
    // overwrite it.
    fd.reset();
    ::unlinkat(dfd.get(), tmp.c_str(), 0);
    errno = saved;
    return -1;
  }
#ifdef SYNC_FILE_RANGE_WRITE
  // The bytes head for storage now, beside whatever the caller does until
  // finish waits for them (a hint only: finish flushes them in any case).
  (void)::sync_file_range(fd.get(), 0, 0, SYNC_FILE_RANGE_WRITE);
#endif
  // The members are filled only on success. A valid fd_ is what marks a replace as pending, so
  // after a failed begin finish gives EBADF and abandon has nothing to unlink.
  dfd_ = std::move(dfd);
  fd_ = std::move(fd);
  tmp_ = std::move(tmp);
  base_ = std::move(base);
  flush_folder_ = options.flush_folder;
  return 0;
}

int PendingReplace::finish() {
  if (!fd_.valid()) {
    errno = EBADF;
    return -1;
  }
  // The flush must come before the rename; otherwise a power cut could leave the final name on a
  // file whose bytes never arrived.
  bool ok = ::fsync(fd_.get()) == 0;
  int saved = errno;
  // The close runs even after a failed fsync, but its error counts only if there was none before.
  // Releasing fd_ also ends the pending state, so a later abandon cannot unlink anything.
  if (::close(fd_.release()) != 0 && ok) {
    ok = false;
    saved = errno;
  }
  if (ok && ::renameat(dfd_.get(), tmp_.c_str(), dfd_.get(), base_.c_str()) != 0) {
    ok = false;
    saved = errno;
  }
  if (!ok) {
    ::unlinkat(dfd_.get(), tmp_.c_str(), 0);
    dfd_.reset();
    errno = saved != 0 ? saved : EIO;
    return -1;
  }
  // The rename reaches storage with the folder's own entry.
  if (flush_folder_) (void)::fsync(dfd_.get());
  // Reached whatever the folder flush returned: the new file is already in place, so the result is
  // 0.
  dfd_.reset();
  return 0;
}

// Does nothing to files once finish has run, as fd_ is then no longer valid, so the destructor may
// call it in any state.
void PendingReplace::abandon() {
  if (fd_.valid()) {
    fd_.reset();
    const int saved = errno;
    ::unlinkat(dfd_.get(), tmp_.c_str(), 0);
    errno = saved;
  }
  dfd_.reset();
}

int replace_file(const char* path, const void* data, size_t n, const ReplaceOptions& options,
                 ReplaceStatus* status) {
  PendingReplace replace;
  if (replace.begin(path, data, n, options, status) != 0) return -1;
  return replace.finish();
}

int sync_folder_of(const char* path) {
  std::string dir, base;
  split_path(path, &dir, &base);
  UniqueFd dfd(open_folder(dir.c_str()));
  if (!dfd.valid()) return -1;
  // Unlike the flush in finish, a failure here is passed to the caller.
  return ::fsync(dfd.get());
}

}  // namespace ft
