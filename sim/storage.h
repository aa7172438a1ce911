// The virtual phone's storage: an SD card (block device nodes, size file and
// contents), the eMMC's size file, the mounts the program makes, and the
// program's environment, which names the card's folder.
//
// The card's contents are a folder of the tree standing for its vfat
// partition; a mount of the card puts a link to that folder at the mount
// point, so what the program writes there lands on the card. The program's
// side (AppPlatform) calls the functions marked "program's side"; the script
// commands change the card between the program's accesses. The state lives in
// the tree, so both processes see it.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>

namespace sim {

// Phone paths of the emulation's own state in the tree.
inline constexpr const char* kCardFolder = "/.sim/sdcard";           // the card's vfat partition
inline constexpr const char* kCardOutFolder = "/.sim/sdcard.removed";  // its contents while out
inline constexpr const char* kCardReadOnlyFlag = "/.sim/sdcard.readonly";
inline constexpr const char* kCardFaultFile = "/.sim/sdcard.fault";  // "write", "read" or "corrupt"
inline constexpr const char* kMountTable = "/.sim/mounts";           // one mount point a line
inline constexpr const char* kCoveredFolder = "/.sim/covered";       // what a mount hides
inline constexpr const char* kEnvFile = "/.sim/env";                 // NAME=VALUE lines

// ---- the program's side ----
// mount(2) of the card on target; 0, or -1 with errno as the kernel sets it.
int storage_mount(const std::string& root, const char* source, const char* target, const char* fstype);
// open(2) of a plain file; a write on a protected card fails with EROFS. A
// file on a faulty card opens (and is made) as usual, but the descriptor
// handed back is one whose transfers fail as the fault says: "write" every
// write fails with ENOSPC (a full card), "read" what is written is taken but
// reads back as nothing (a read ends at once), "corrupt" it reads back as
// zero bytes.
int storage_open_file(const std::string& root, const char* path, int flags, mode_t mode);
// A shell "mount -t TYPE SOURCE TARGET": true when cmd is one, with *status
// as system() gives it (0, or mount's exit status 32 for a failed mount).
bool storage_shell_mount(const std::string& root, const std::string& cmd, int* status);
// The variable's value from the phone's environment file; -1 when unset.
int storage_get_env(const std::string& root, const char* name, char* value, size_t size);

// ---- the phone's side ----
// Undoes every mount the program made (the program's process has ended).
void storage_unmount_all(const std::string& root);

}  // namespace sim
