// The sensors hardware module in the device tree, and the check of the calls
// the program made to it (the module records them in the tree, see
// sim/hw/sensors_module.cpp).
#include <chrono>
#include <cstdio>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "sim/hw/sensors_record.h"
#include "sim/hw_modules.h"
#include "sim/module.h"
#include "sim/phone.h"
#include "sim/script.h"

namespace sim {
namespace {

constexpr const char* kSensorsModuleFile = "sensors.default.so";

class SensorsHal : public Module {
 public:
  void create_tree(Phone& phone) override {
    if (!install_hw_module(phone, kSensorsModuleFile))
      fprintf(stderr, "virtual phone: %s is not built; the tree has no sensors module\n", kSensorsModuleFile);
  }

  void add_commands(std::vector<Command>& c) override {
    c.push_back({"expect-sensor-call", "expect-sensor-call CALL [TIMEOUT_MS]",
                 [this](Script& s, const auto& a, std::string* e) {
                   long timeout = 5000;
                   if (a.size() < 2 || a.size() > 3 ||
                       (a.size() == 3 && (!Script::parse_int(a[2], &timeout) || timeout < 0))) {
                     *e = "usage: expect-sensor-call CALL [TIMEOUT_MS]";
                     return false;
                   }
                   auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout);
                   for (;;) {
                     std::vector<std::string> calls = read_calls(s.phone());
                     {
                       std::lock_guard<std::mutex> lock(mutex_);
                       for (size_t i = cursor_; i < calls.size(); i++) {
                         if (calls[i] == a[1]) {
                           cursor_ = i + 1;
                           return true;
                         }
                       }
                       if (std::chrono::steady_clock::now() >= deadline) {
                         *e = "the sensors module did not receive \"" + a[1] +
                              "\" (calls after the last one matched:";
                         for (size_t i = cursor_; i < calls.size(); i++) *e += " \"" + calls[i] + "\"";
                         *e += ")";
                         return false;
                       }
                     }
                     std::this_thread::sleep_for(std::chrono::milliseconds(20));
                   }
                 }});
  }

 private:
  static std::vector<std::string> read_calls(Phone& phone) {
    std::string text;
    std::vector<std::string> calls;
    if (!phone.read_file(kCallRecord, &text)) return calls;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) calls.push_back(line);
    // a line being written is not a call yet
    if (!text.empty() && text.back() != '\n') calls.pop_back();
    return calls;
  }

  std::mutex mutex_;  // the control socket may run commands too
  size_t cursor_ = 0;
};

const bool registered = register_module(std::make_unique<SensorsHal>());

}  // namespace
}  // namespace sim
