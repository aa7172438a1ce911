// Script commands at run time, from a Unix stream socket (--control PATH).
#pragma once

#include <string>

#include "sim/script.h"

namespace sim {

// Runs one command line from outside the script (the control socket, the
// browser view) and gives its answer: "ok", or "error: TEXT".
std::string answer_command(Script& script, const std::string& line);

// Serves connections on a socket file at path until quit is requested: every
// line received is run as a script command, and answered "ok" or
// "error: TEXT". Returns false when the socket cannot be made.
bool serve_control_socket(Script& script, const std::string& path, std::string* error);

}  // namespace sim
