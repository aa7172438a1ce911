// The script language's documentation (docs/sim.md), built into the program,
// so that "help COMMAND" says what the documentation says.
#pragma once

#include <string>
#include <string_view>

namespace sim {

// The whole of docs/sim.md.
std::string_view script_docs();
// The description of a command in the documentation's command tables (the
// cell beside "`NAME ...`"), as plain text; empty when it has none.
std::string command_description(const std::string& name);

}  // namespace sim
