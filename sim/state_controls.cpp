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
  std::vector<Row> rows;
  std::vector<int> places;  // one a row

  void add(int place, std::vector<Row> more) {
    for (auto& r : more) {
      auto at = std::upper_bound(places.begin(), places.end(), place);
      size_t i = static_cast<size_t>(at - places.begin());
      places.insert(at, place);
      rows.insert(rows.begin() + static_cast<std::ptrdiff_t>(i), std::move(r));
    }
  }
};

Placed<StateControl>& table() {
  static Placed<StateControl> t;
  return t;
}

Placed<ValueControl>& value_table() {
  static Placed<ValueControl> t;
  return t;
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
    if (text.compare(at, key.size() + 1, key + "=") == 0)
      return text.substr(at + key.size() + 1, end - at - key.size() - 1);
    at = end + 1;
  }
  return "";
}

std::function<int(Phone&)> property_is(const char* key, const char* value) {
  return [key, value](Phone& p) { return property_value(p, key) == value ? 1 : 0; };
}

std::function<int(Phone&)> exists_choice(const char* phone_path) {
  return [phone_path](Phone& p) {
    struct stat st;
    return stat(p.tree_path(phone_path).c_str(), &st) == 0 ? 0 : 1;
  };
}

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
  return add_value_controls(INT_MAX, std::move(rows));
}

const std::vector<ValueControl>& value_controls() { return value_table().rows; }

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

bool add_state_controls(int place, std::vector<StateControl> rows) {
  table().add(place, std::move(rows));
  return true;
}

bool add_state_controls(std::vector<StateControl> rows) {
  return add_state_controls(INT_MAX, std::move(rows));
}

const std::vector<StateControl>& state_controls() { return table().rows; }

}  // namespace sim
