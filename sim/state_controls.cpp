/*
 * Keeps the three tables of controls that modules fill at start-up, and turns values chosen on the
 * page into script lines. Each table is kept sorted as rows are added, so readers get a finished
 * order without sorting. The command builders check every value before they write any output. The
 * read-back makers return closures that look only at files of the tree, which lets them run beside
 * commands.
 */
#include "sim/state_controls.h"

#include <sys/stat.h>

#include <algorithm>
#include <climits>
#include <utility>

#include "sim/phone.h"

namespace sim {
namespace {

// Rows in the order of their places; rows of one place in the order added.
template <typename Row>
struct Placed {
  // Parallel to places: index i in both describes the same row, so every insertion must go into
  // both at the same position.
  std::vector<Row> rows;
  std::vector<int> places;  // one a row

  void add(int place, std::vector<Row> more) {
    for (auto& r : more) {
      // upper_bound lands after equal places, which keeps the order of adding: with places 10, 40,
      // 50, a new 40 goes in at index 2, behind the old 40.
      auto at = std::upper_bound(places.begin(), places.end(), place);
      size_t i = static_cast<size_t>(at - places.begin());
      places.insert(at, place);
      rows.insert(rows.begin() + static_cast<std::ptrdiff_t>(i), std::move(r));
    }
  }
};

// A static inside the function is built on first use. Static initialisers of other source files
// add rows, possibly before this file's own globals would have been constructed.
Placed<StateControl>& table() {
  static Placed<StateControl> t;
  return t;
}

Placed<ValueControl>& value_table() {
  static Placed<ValueControl> t;
  return t;
}

Placed<ListControl>& list_table() {
  static Placed<ListControl> t;
  return t;
}

// A field's value as a command word: nothing a script line would split,
// quote or escape.
bool list_value_ok(const ListField& f, const std::string& v) {
  if (f.number) {
    // The character set shuts out forms strtod would accept, such as leading blanks, exponents,
    // hex, "inf" and "nan". The end test below then refuses leftovers like "1-2".
    if (v.empty() || v.size() > 16 || v.find_first_not_of("-0123456789.") != std::string::npos) return false;
    char* end = nullptr;
    double d = strtod(v.c_str(), &end);
    return end == v.c_str() + v.size() && d >= f.min && d <= f.max;
  }
  if (v.empty()) return f.optional;
  return v.size() <= 64 &&
         v.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789.:_-+[]") ==
             std::string::npos;
}

// Replaces {0} to {9} by the value of that index; a placeholder without a value stays as written.
// Inserted text is not scanned again. For example "add {0} {1}" with "x" and an empty second value
// gives "add x".
std::string fill(const std::string& line, const std::vector<std::string>& values) {
  std::string out;
  for (size_t i = 0; i < line.size(); i++) {
    if (line[i] == '{' && i + 2 < line.size() && line[i + 2] == '}' && line[i + 1] >= '0' &&
        line[i + 1] <= '9' && size_t(line[i + 1] - '0') < values.size()) {
      out += values[size_t(line[i + 1] - '0')];
      i += 2;
    } else {
      out += line[i];
    }
  }
  // An optional word left empty at the end leaves no blank behind.
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

}  // namespace

std::string property_value(Phone& p, const std::string& key) {
  // Read as a plain file: the reads run beside commands (see state_controls.h).
  std::string text;
  if (!p.read_file("/factorytest.prop", &text)) return "";
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    // Comparing with the '=' included keeps a key from matching a longer one: looking for "a" in
    // "ab=1\na=2" skips the first line and returns "2". The first matching line wins.
    if (text.compare(at, key.size() + 1, key + "=") == 0)
      return text.substr(at + key.size() + 1, end - at - key.size() - 1);
    at = end + 1;
  }
  return "";
}

// The closure keeps the bare pointers, so both strings must outlive it, as literals do.
std::function<int(Phone&)> property_is(const char* key, const char* value) {
  return [key, value](Phone& p) { return property_value(p, key) == value ? 1 : 0; };
}

std::function<int(Phone&)> exists_choice(const char* phone_path) {
  return [phone_path](Phone& p) {
    struct stat st;
    return stat(p.tree_path(phone_path).c_str(), &st) == 0 ? 0 : 1;
  };
}

// The first match wins, so a text that begins with another must stand before it: with "1" listed
// ahead of "10", a file holding "10" gives 0.
std::function<int(Phone&)> file_starts(const char* phone_path, std::vector<std::string> texts) {
  return [phone_path, texts](Phone& p) {
    std::string content;
    if (!p.read_file(phone_path, &content)) return -1;
    for (size_t i = 0; i < texts.size(); i++) {
      if (content.rfind(texts[i], 0) == 0) return static_cast<int>(i);
    }
    return -1;
  };
}

std::function<bool(Phone&, std::vector<long>*)> numbers_of(std::vector<std::string> paths) {
  return [paths](Phone& p, std::vector<long>* out) {
    out->clear();
    for (const std::string& path : paths) {
      std::string text;
      if (!p.read_file(path, &text)) return false;
      char* end = nullptr;
      // strtol stops at the first character that is no digit, so "75\n" reads as 75. A later file
      // that fails leaves *out partly filled, so it counts only when the result is true.
      long v = strtol(text.c_str(), &end, 10);
      if (end == text.c_str()) return false;
      out->push_back(v);
    }
    return true;
  };
}

bool add_value_controls(int place, std::vector<ValueControl> rows) {
  value_table().add(place, std::move(rows));
  return true;
}

bool add_value_controls(std::vector<ValueControl> rows) {
  // INT_MAX sorts these rows behind those with a smaller place.
  return add_value_controls(INT_MAX, std::move(rows));
}

// Refers to the live table: adding rows later may move the elements, so don't hold pointers to
// single rows across an add.
const std::vector<ValueControl>& value_controls() { return value_table().rows; }

// The ranges are checked before anything is built, so *line is unchanged on false.
bool value_command(const ValueControl& c, const std::vector<long>& values, std::string* line) {
  if (values.size() != c.fields.size()) return false;
  for (size_t i = 0; i < values.size(); i++) {
    if (values[i] < c.fields[i].min || values[i] > c.fields[i].max) return false;
  }
  std::string out;
  for (size_t i = 0; i < c.command.size(); i++) {
    if (c.command[i] == '{' && i + 2 < c.command.size() && c.command[i + 2] == '}' &&
        c.command[i + 1] >= '0' && c.command[i + 1] <= '9' &&
        size_t(c.command[i + 1] - '0') < values.size()) {
      out += std::to_string(values[size_t(c.command[i + 1] - '0')]);
      i += 2;
    } else {
      out += c.command[i];
    }
  }
  *line = out;
  return true;
}

bool add_list_controls(int place, std::vector<ListControl> rows) {
  list_table().add(place, std::move(rows));
  return true;
}

const std::vector<ListControl>& list_controls() { return list_table().rows; }

// All items are checked before lines is cleared, so a refused list leaves the caller's lines as
// they were.
bool list_commands(const ListControl& c, const std::vector<std::vector<std::string>>& items,
                   std::vector<std::string>* lines, std::string* error) {
  if (items.size() > 32) {
    *error = "at most 32 items";
    return false;
  }
  for (const auto& item : items) {
    if (item.size() != c.fields.size()) {
      *error = "an item has " + std::to_string(c.fields.size()) + " fields";
      return false;
    }
    for (size_t k = 0; k < item.size(); k++) {
      if (!list_value_ok(c.fields[k], item[k])) {
        *error = c.fields[k].label + " \"" + item[k].substr(0, 64) + "\" is not a value of it";
        return false;
      }
    }
  }
  lines->clear();
  // Without an add line the whole list goes into one command: items (a, b) and (c, d) put "a b c
  // d" in place of {*}.
  if (c.add.empty()) {
    std::string all;
    for (const auto& item : items) {
      for (const std::string& v : item) all += (all.empty() ? "" : " ") + v;
    }
    std::string line = c.clear;
    size_t at = line.find("{*}");
    if (at != std::string::npos) line.replace(at, 3, all);
    lines->push_back(line);
    return true;
  }
  // The clear line must come first, or it would wipe the items just added.
  if (!c.clear.empty()) lines->push_back(c.clear);
  for (const auto& item : items) lines->push_back(fill(c.add, item));
  return true;
}

// The constant true gives a module's static initialiser a value to store, which is how the call
// gets to run before main.
bool add_state_controls(int place, std::vector<StateControl> rows) {
  table().add(place, std::move(rows));
  return true;
}

bool add_state_controls(std::vector<StateControl> rows) {
  return add_state_controls(INT_MAX, std::move(rows));
}

const std::vector<StateControl>& state_controls() { return table().rows; }

}  // namespace sim
