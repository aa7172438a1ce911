// A bounded parallel build for the benchmarks' loaded mode: one compile job a
// core of the benchmark's own CPU set, each compiling a template-heavy source
// again and again, started and stopped by the benchmark. It ends by itself
// after max_seconds, and with the benchmark if that dies.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace bench {

// Whether the benchmarks run in the loaded mode (--loaded on the command line).
bool loaded_mode();
void set_loaded_mode(bool on);

// Pins this process to at most cpus of the CPUs it may run on (the first
// ones); returns how many it is pinned to.
int pin_to_cpus(int cpus);

class BoundedLoad {
 public:
  BoundedLoad() = default;
  ~BoundedLoad() { stop(); }
  BoundedLoad(const BoundedLoad&) = delete;
  BoundedLoad& operator=(const BoundedLoad&) = delete;

  // Starts jobs compile loops on this process's CPU set; false (with *error)
  // when the compiler or the source cannot be set up.
  bool start(int jobs, int max_seconds, std::string* error);
  // One job a core of this process's CPU set, at work (their compilers
  // started) when it returns.
  bool start_on_own_cpus(int max_seconds, std::string* error);
  void stop();
  // Compiles finished so far (the load did work).
  int compiles_done() const;

 private:
  std::string dir_;
  std::vector<pid_t> workers_;
};

}  // namespace bench
