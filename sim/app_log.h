// Where the program's log lines go on the virtual phone.
#pragma once

#include <string>

#include "sim/phone.h"

namespace sim {

// Routes every log line of this process to the virtual phone: as one datagram
// a line on fd (the program's own process), or straight into store (the
// program inside the test process).
void route_log_to_fd(int fd);
void route_log_to_store(LogStore* store);

// One datagram of the log channel, and back.
std::string encode_log_line(const LogLine& line);
bool decode_log_line(const std::string& packet, LogLine* line);

// The log reader's thread-time form of a line:
// "MM-DD HH:MM:SS.mmm  PID  TID P TAG     : text".
std::string threadtime(const LogLine& line);

}  // namespace sim
