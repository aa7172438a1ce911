// The two last root-menu entries: reboot, and factory reset through recovery.
#pragma once

#include <cstddef>

inline constexpr const char* kRecoveryDir = "/cache/recovery/";
inline constexpr const char* kRecoveryCommandFile = "/cache/recovery/command";
// The command file's 60 bytes: two argument blocks, each ended by a zero byte.
inline constexpr char kRecoveryArgs1[] = "--wipe_data\n--locale=zh_CN";           // 26 + NUL
inline constexpr char kRecoveryArgs2[] = "--reason=wipe_data_via_recovery\n";     // 32 + NUL
inline constexpr size_t kRecoveryCommandSize = sizeof kRecoveryArgs1 + sizeof kRecoveryArgs2;
static_assert(kRecoveryCommandSize == 60);

// Does not come back when the reboot succeeds; 0 when it does.
int phone_reboot(void);
// Writes the recovery command file and reboots into recovery, which wipes the
// user data. -1 (no reboot) when the whole command cannot be put in the
// file; 0 when the reboot call comes back.
int phone_shutdown(void);
