// The hardware state of the virtual phone as the browser view offers it: a
// table of controls, each choice a few script command lines (docs/sim.md), so
// that the page and a script set the phone in the same way.
//
// A module that models more hardware adds its rows from a static initialiser:
//   static const bool rows = sim::add_state_controls({
//       {"charger", "Power", "Charger", {{"plugged", "write /sys/... 1"}, {"unplugged", "..."}}},
//   });
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace sim {

class Phone;

struct StateChoice {
  std::string label;
  std::string commands;  // script command lines, separated by '\n'
};

struct StateControl {
  std::string id;     // unique; letters, digits and '-'
  std::string group;  // heading the control is shown under
  std::string label;
  // One choice: a button. Several: a selector, the first being what a fresh
  // phone has.
  std::vector<StateChoice> choices;
  // The index of the choice the phone is in (-1: none of them), read from the
  // files of the tree; without it the page shows the choice set last. It runs
  // on the view's thread beside commands, so it reads files and nothing else.
  std::function<int(Phone&)> current;
};

bool add_state_controls(std::vector<StateControl> rows);
// Every control, in the order added.
const std::vector<StateControl>& state_controls();

// A control of numbers (the page's sliders): one script line with a
// placeholder {0}, {1}, ... for each field's whole number, which the page sets
// within the field's range.
struct ValueField {
  std::string label;
  long min, max, step;
  long initial;  // what a fresh phone has
};

struct ValueControl {
  std::string id;  // unique among these; letters, digits and '-'
  std::string group, label;
  std::string command;
  std::vector<ValueField> fields;
  // The values the phone has, read from the files of the tree (it runs beside
  // commands); nullptr or false: the page shows the values set last.
  std::function<bool(Phone&, std::vector<long>*)> current;
};

bool add_value_controls(std::vector<ValueControl> rows);
const std::vector<ValueControl>& value_controls();
// The command of a control for values (one a field, each within its range);
// false when one is missing or out of range.
bool value_command(const ValueControl& c, const std::vector<long>& values, std::string* line);

}  // namespace sim
