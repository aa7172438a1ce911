// The sensors hardware module in the device tree, and the check of the calls
// the program made to it (the module records them in the tree, see
// sim/hw/sensors_module.cpp).
#include <cstdio>
#include <string>
#include <vector>

#include "sim/call_record.h"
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
    c.push_back(record_.expect_command("expect-sensor-call"));
  }

 private:
  CallRecord record_{kCallRecord, "the sensors module"};
};

const bool registered = register_module(std::make_unique<SensorsHal>());

}  // namespace
}  // namespace sim
