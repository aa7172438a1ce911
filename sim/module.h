// Extension points of the virtual phone: each piece of virtual hardware is a
// Module that lays out its part of the device tree, creates its devices before
// each start of the program, and adds script commands.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace sim {

class Phone;
class Script;

// A script command: args[0] is the command name. Returns false with *error set
// when the command did not hold.
using CommandFn = std::function<bool(Script&, const std::vector<std::string>& args, std::string* error)>;

struct Command {
  std::string name;
  std::string usage;  // e.g. "tap X Y"
  CommandFn run;
};

class Module {
 public:
  virtual ~Module() = default;
  // Files and folders of a fresh device tree (not called for an existing one).
  virtual void create_tree(Phone& /*phone*/) {}
  // Devices and services, created once when the phone comes up (before the
  // program's first start); they persist across restarts of the program.
  virtual void attach(Phone& /*phone*/) {}
  virtual void add_commands(std::vector<Command>& /*commands*/) {}
  // After each start and stop of the program's process.
  virtual void program_started(Phone& /*phone*/) {}
  virtual void program_stopped(Phone& /*phone*/) {}
  // When the phone goes away (first thing its destructor does): end the
  // module's own threads and release what attach() made, so that a later
  // phone in the same process can attach again.
  virtual void detach(Phone& /*phone*/) {}
};

// Called from a static initialiser in the module's source file:
//   static const bool registered = sim::register_module(std::make_unique<MyModule>());
bool register_module(std::unique_ptr<Module> module);
std::vector<Module*> modules();

}  // namespace sim
