// The hardware modules of the virtual phone (sim/hw/<id>_module.cpp, built as
// "<id>.default.so" into a folder "hw" beside the factorytest-sim program) and
// their installation into a device tree's "/system/lib/hw".
#pragma once

#include <string>

namespace sim {

class Phone;

// Host path of the built module file (e.g. "sensors.default.so"): first in
// "hw" beside the running program, then in the build's own folder; "" when
// neither has it.
std::string built_hw_module(const std::string& file);
// Copies it into the tree's "/system/lib/hw/"; false when it is not built or
// cannot be copied.
bool install_hw_module(Phone& phone, const std::string& file);

}  // namespace sim
