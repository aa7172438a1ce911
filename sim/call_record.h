// A record of the calls a virtual device received, one line a call appended
// to a file of the device tree, and the script command that checks it:
//
//   expect-NAME-call CALL [TIMEOUT_MS]
//
// holds when CALL arrives after the call the previous check matched, so a run
// of them checks an order.
#pragma once

#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

#include "sim/module.h"

namespace sim {

class CallRecord {
 public:
  // record: the file's phone path; what: the device as a failure names it.
  CallRecord(std::string record, std::string what) : record_(std::move(record)), what_(std::move(what)) {}

  // The command "expect-NAME-call".
  Command expect_command(const std::string& name);
  // The whole calls recorded so far (a line still being written is left out).
  std::vector<std::string> calls(Phone& phone) const;

 private:
  std::string record_;
  std::string what_;
  std::mutex mutex_;  // the control socket may run commands too
  size_t cursor_ = 0;
};

// Appends one line to the record file at the host path (one write, so lines
// of several writers never mix). For the device's own side.
void append_call(const std::string& host_path, const std::string& line);

}  // namespace sim
