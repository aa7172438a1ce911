// "pause-program MS": the program's process is stopped for a while and then
// goes on, as on a phone whose processors other work has taken at boot. Keys
// and touches sent meanwhile wait in their queues; the script goes on at
// once, so that it can show that its own waits hold however slowly the
// program takes what it is sent.
#include <signal.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "sim/module.h"
#include "sim/phone.h"
#include "sim/script.h"

namespace sim {
namespace {

class ProgramPause : public Module {
 public:
  void add_commands(std::vector<Command>& c) override {
    c.push_back({"pause-program", "pause-program MS", [this](Script& s, const auto& a, std::string* e) {
                   long ms;
                   if (a.size() != 2 || !Script::parse_int(a[1], &ms) || ms < 1 || ms > 60000) {
                     *e = "usage: pause-program MS (1..60000)";
                     return false;
                   }
                   Phone& phone = s.phone();
                   pid_t pid = phone.program_pid();
                   if (pid <= 0 || !phone.program_running()) {
                     *e = "the program is not running";
                     return false;
                   }
                   end_pause();
                   if (kill(pid, SIGSTOP) != 0) {
                     *e = "cannot stop the program's process";
                     return false;
                   }
                   pause_ = std::jthread([this, pid, ms](std::stop_token stop) {
                     std::unique_lock<std::mutex> lock(mutex_);
                     cv_.wait_for(lock, stop, std::chrono::milliseconds(ms), [] { return false; });
                     if (!stop.stop_requested()) kill(pid, SIGCONT);
                   });
                   return true;
                 }});
  }
  // A pause ends with the process it paused, or with the phone: the process
  // is gone or going then, and its number may soon be another's.
  void program_stopped(Phone&) override { end_pause(); }
  void detach(Phone&) override { end_pause(); }

 private:
  void end_pause() {
    if (pause_.joinable()) {
      pause_.request_stop();
      pause_.join();
    }
  }
  std::mutex mutex_;
  std::condition_variable_any cv_;
  std::jthread pause_;
};

const bool registered = register_module(std::make_unique<ProgramPause>());

}  // namespace
}  // namespace sim
