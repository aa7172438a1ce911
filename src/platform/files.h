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
// - Fixed paths (the records, the configuration, the address files, the log
//   and recovery folders) are reached through open_folder, entry_kind and
//   open_fixed: no link is followed at any step of the path, and nothing but
//   a regular file is ever opened, so that a FIFO or a link planted in a
//   world-writable folder neither hangs the program nor redirects it.
#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <cstddef>
#include <cstdio>
#include <string>

#include "platform/owned_fd.h"

namespace ft {

using UniqueFd = OwnedFd<::close>;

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
// too. The folder is reached as open_folder does, and every step works in it,
// so that no link on the path is followed. A link, FIFO or other file at path
// is replaced; a folder there cannot be (EISDIR, nothing made). An existing
// file keeps its mode and (when run as root) its owner, set on the open
// descriptor, unless options.force_mode. Returns 0, or -1 with errno and
// *status telling how far it got.
int replace_file(const char* path, const void* data, size_t n, const ReplaceOptions& options,
                 ReplaceStatus* status = nullptr);
inline int replace_file(const char* path, const std::string& text, const ReplaceOptions& options,
                        ReplaceStatus* status = nullptr) {
  return replace_file(path, text.data(), text.size(), options, status);
}
// replace_file in two steps, so that the flushes of several replaces overlap:
// begin makes and writes the temporary file (the same failures as
// replace_file, nothing left behind on one) and starts its bytes on their way
// to storage; finish waits until they are there and renames the file into
// place (the temporary removed on a failure). A replace begun and never
// finished is abandoned (the destructor too): the temporary is removed and
// the file at path stays as it was.
class PendingReplace {
 public:
  PendingReplace() = default;
  ~PendingReplace() { abandon(); }
  PendingReplace(const PendingReplace&) = delete;
  PendingReplace& operator=(const PendingReplace&) = delete;

  int begin(const char* path, const void* data, size_t n, const ReplaceOptions& options,
            ReplaceStatus* status = nullptr);
  // 0, or -1 with errno (EBADF when nothing was begun).
  int finish();
  void abandon();

 private:
  UniqueFd dfd_;
  UniqueFd fd_;
  std::string tmp_;
  std::string base_;
  bool flush_folder_ = true;
};
// Flushes the entries of the folder that holds path (the renames made in it)
// to storage. Returns 0, or -1 with errno.
int sync_folder_of(const char* path);

// ---- fixed paths ----
// The folder at a phone path ("/productinfo", "/data/misc/wifi/"), opened one
// component at a time with O_NOFOLLOW | O_DIRECTORY, from "/" on the device
// and from the device-tree folder on the virtual phone (which itself may be
// reached any way). Returns the descriptor, or -1 with errno (ELOOP for a
// link on the way, ENOTDIR for another file, ENOENT for a missing one).
int open_folder(const char* dir);
// Makes the folder at a phone path when it is missing: its parent is reached
// as open_folder does and the folder is made there with mode (under the
// umask). Returns 0 when a folder (not a link to one) stands there after the
// call, or -1 with errno (EEXIST when something else stands there).
int make_folder(const char* dir, mode_t mode);

enum class EntryKind {
  missing,      // nothing at the path
  regular,      // a regular file
  folder,       // a folder
  link,         // a symbolic link (never followed)
  other,        // a FIFO, socket or device node
  unreachable,  // a folder on the way is missing, a link or not a folder
};
// What stands at a phone path, without following a link; errno tells why for
// unreachable.
EntryKind entry_kind(const char* path);
// "a folder", "a symbolic link", "a FIFO", ... for log lines.
const char* entry_kind_name(const char* path, EntryKind kind);

// Opens the regular file at a phone path: the folders reached as open_folder
// does, the file opened with O_NOFOLLOW and O_NONBLOCK (so that a FIFO never
// blocks the open; the flag is cleared again on the regular file) and kept
// only when fstat shows a regular file. Anything else is logged as
// "<who>: mmitest <path> is <kind>, not a regular file: treated as missing"
// (when who is given) and gives -1 with errno ENOENT, so that the caller goes
// on as with a missing file; *kind (when given) tells what stood there. Other
// failures give -1 with the open's errno.
int open_fixed(const char* path, int flags, mode_t mode = 0, const char* who = nullptr,
               EntryKind* kind = nullptr);
// The descriptor of open_fixed(path, O_RDONLY) as a stdio stream ("re"), or
// nullptr.
FILE* fopen_fixed(const char* path, const char* who = nullptr);

// Removes the entry at a phone path itself (a link, not its target; an empty
// folder only with empty_folder_too), its folder reached as open_folder does.
// 0, or -1 with errno.
int remove_entry(const char* path, bool empty_folder_too = false);
// Renames the entry at from (a link itself, never its target) to to, both
// folders reached as open_folder does. 0, or -1 with errno.
int rename_entry(const char* from, const char* to);

// Removes the program's own temporaries of replace_file left beside the file
// at path by a kill or power cut: regular files named "<name>.tmp.<pid>.<n>"
// in its folder, nothing else and never through a link. Returns how many
// were removed; each is logged under who.
int remove_stale_temporaries(const char* path, const char* who);

// The virtual phone's full-disk fault: when set, replace_file asks it with
// the phone path of the folder it writes in, and a true answer makes the
// write fail with ENOSPC as a full file system would.
using FullFolderCheck = bool (*)(const char* phone_dir);
void set_full_folder_check(FullFolderCheck check);

}  // namespace ft
