// Keeps the system log of the current and of the previous start of the
// program in a folder of its own.
#pragma once

inline constexpr const char* kLogDir = "/data/local/factorytest_log";
inline constexpr const char* kCurrentLog = "/data/local/factorytest_log/factorytest.log";
inline constexpr const char* kPreviousLog = "/data/local/factorytest_log/last_factorytest.log";
// The shell command that starts the system log reader on the current log; the
// trailing "&" lets the shell return while the reader goes on.
inline constexpr const char* kLogCaptureCommand =
    "logcat -v threadtime -f /data/local/factorytest_log/factorytest.log &";

// Rotates the logs and starts the capture. Returns 1 when the capture
// started, 0 otherwise.
int test_printlog_thread(void);
// pthread entry that runs test_printlog_thread (main starts it first).
void* printlog_thread_entry(void* arg);
