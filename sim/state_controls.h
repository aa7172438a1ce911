// The hardware state of the virtual phone as the browser view offers it: a
// table of controls, each choice a few script command lines (docs/sim.md), so
// that the page and a script set the phone in the same way.
//
// Each module that models hardware adds its own rows, next to its devices,
// from a static initialiser in its source file:
//   const bool rows = sim::add_state_controls(40, {
//       {"charger", "Power", "Charger", {{"plugged", "write /sys/... 1"}, {"unplugged", "..."}}},
//   });
// The first argument is the module's place on the page: the controls stand in
// the order of their places (smaller first), those of one place in the order
// they were added. The places in use are 10 (audio) 20 (cameras) 30 (FM)
// 40 (power) 50 (GPS) 60 (Wi-Fi) 61 (Bluetooth) 70 (clock) 80 (storage)
// 90 (USB port) 100 (sensors) 110 (modem) 111 (modem control socket)
// 120 (phase check); a new module takes a place of its own.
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

bool add_state_controls(int place, std::vector<StateControl> rows);
// Without a place: after every placed control.
bool add_state_controls(std::vector<StateControl> rows);
// Every control, in the order of their places.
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

// Places as for add_state_controls.
bool add_value_controls(int place, std::vector<ValueControl> rows);
bool add_value_controls(std::vector<ValueControl> rows);
const std::vector<ValueControl>& value_controls();
// The command of a control for values (one a field, each within its range);
// false when one is missing or out of range.
bool value_command(const ValueControl& c, const std::vector<long>& values, std::string* line);

// A control of a list of items (satellites in view, access points, devices in
// range): the page adds, removes and edits items, and each change sets the
// whole list: the clear line (if any), then the add line once an item with
// {0}, {1}, ... for its fields, or, with no add line, the clear line alone
// with {*} for every item's fields separated by blanks.
struct ListField {
  std::string label;
  bool number;          // a decimal number within min..max; else a word (see list_commands)
  double min, max;      // of a number
  bool optional;        // a word that may be empty
  std::string initial;  // a new item's value
};

struct ListControl {
  std::string id;  // unique among these; letters, digits and '-'
  std::string group, label;
  std::string clear, add;
  std::vector<ListField> fields;
  std::vector<std::vector<std::string>> initial;  // what a fresh phone has
  // The items the phone has, read from the files of the tree (it runs beside
  // commands); nullptr or false: the page shows the items set last.
  std::function<bool(Phone&, std::vector<std::vector<std::string>>*)> current;
};

bool add_list_controls(int place, std::vector<ListControl> rows);
const std::vector<ListControl>& list_controls();
// The command lines that set the list to items (at most 32, each with a
// value a field: a number in its range, or a word of letters, digits and
// ".:_-+[]", at most 64 bytes); false with *error when one is not.
bool list_commands(const ListControl& c, const std::vector<std::vector<std::string>>& items,
                   std::vector<std::string>* lines, std::string* error);

// Read-backs for the controls' current (they read files of the tree only).
// A property as the properties file ("key=value" lines) has it; "" when unset.
std::string property_value(Phone& phone, const std::string& key);
// Choice 1 when the property holds value, otherwise 0.
std::function<int(Phone&)> property_is(const char* key, const char* value);
// Choice 0 when the tree has the file or folder, 1 when it has not.
std::function<int(Phone&)> exists_choice(const char* phone_path);
// The index of the first text the file starts with; -1 when none does.
std::function<int(Phone&)> file_starts(const char* phone_path, std::vector<std::string> texts);
// The whole number at the start of each of the files (for a value control).
std::function<bool(Phone&, std::vector<long>*)> numbers_of(std::vector<std::string> paths);

}  // namespace sim
