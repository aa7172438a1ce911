// The hardware-state controls each virtual-phone module registers: the page's
// order, choices that are script lines, and read-backs that follow the tree.
#include "sim/state_controls.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "../in_process_phone.h"
#include "sim/script.h"

namespace {

std::vector<std::string> ids_of(const std::vector<sim::StateControl>& controls) {
  std::vector<std::string> v;
  for (const auto& c : controls) v.push_back(c.id);
  return v;
}

std::vector<std::string> lines_of(const std::string& commands) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start <= commands.size()) {
    size_t end = commands.find('\n', start);
    if (end == std::string::npos) end = commands.size();
    lines.push_back(commands.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// The ids of the controls that are among wanted, in the page's order.
template <typename Control>
std::vector<std::string> among(const std::vector<Control>& controls, const std::vector<std::string>& wanted) {
  std::vector<std::string> v;
  for (const auto& c : controls) {
    if (std::find(wanted.begin(), wanted.end(), c.id) != wanted.end()) v.push_back(c.id);
  }
  return v;
}

// The page shows the controls in this order, whichever order the modules'
// source files are linked in (a module added later may stand anywhere among
// them).
TEST(StateControls, PageOrder) {
  const std::vector<std::string> order = {
      "headset",  "camera-start", "fm-stations", "fm-seek",    "charger",   "battery-health", "gps-sky",
      "wifi-aps", "bt-devices",   "clock-rate",  "clock-jump", "sdcard",    "sdcard-protect", "otg-cable",
      "usb-mode", "usb-disk",     "accel",       "light",      "proximity", "modem-mode",     "modem-count",
      "sim1",     "sim2",         "modem-alive", "phasecheck"};
  EXPECT_EQ(among(sim::state_controls(), order), order);
  const std::vector<std::string> values = {"battery-voltage", "battery-current", "charger-voltage",
                                           "accel-xyz", "light-lux"};
  EXPECT_EQ(among(sim::value_controls(), values), values);
}

// A module's place puts its controls among the others; within a place they
// keep the order added, and controls without a place come last.
TEST(StateControls, PlacesOrderTheModules) {
  sim::add_state_controls({{"t-unplaced", "T", "unplaced", {{"a", "clock-host"}}, nullptr}});
  sim::add_state_controls(45, {{"t-first", "T", "first", {{"a", "clock-host"}}, nullptr},
                               {"t-second", "T", "second", {{"a", "clock-host"}}, nullptr}});
  sim::add_state_controls(45, {{"t-third", "T", "third", {{"a", "clock-host"}}, nullptr}});
  std::vector<std::string> ids = ids_of(sim::state_controls());
  auto at = [&ids](const char* id) { return std::find(ids.begin(), ids.end(), id) - ids.begin(); };
  EXPECT_EQ(at("t-first"), at("battery-health") + 1);  // after the power module (40)
  EXPECT_EQ(at("t-second"), at("t-first") + 1);
  EXPECT_EQ(at("t-third"), at("t-second") + 1);
  EXPECT_EQ(at("gps-sky"), at("t-third") + 1);  // before the GPS (50)
  EXPECT_EQ(ids.back(), "t-unplaced");
}

// Every choice and every value control's line is a command of the script
// language, and the ids are unique and fit a page's query.
TEST(StateControls, ChoicesAreScriptLines) {
  std::set<std::string> seen;
  for (const auto& c : sim::state_controls()) {
    EXPECT_TRUE(seen.insert(c.id).second) << c.id;
    EXPECT_EQ(c.id.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789-"), std::string::npos) << c.id;
    EXPECT_FALSE(c.choices.empty()) << c.id;
    for (const auto& choice : c.choices) {
      for (const std::string& line : lines_of(choice.commands)) {
        std::string error;
        EXPECT_TRUE(sim::Script::check_line(line, &error)) << c.id << ": " << line << ": " << error;
      }
    }
  }
  seen.clear();
  for (const auto& c : sim::value_controls()) {
    EXPECT_TRUE(seen.insert(c.id).second) << c.id;
    std::vector<long> initial;
    for (const auto& f : c.fields) initial.push_back(f.initial);
    std::string line, error;
    ASSERT_TRUE(sim::value_command(c, initial, &line)) << c.id;
    EXPECT_TRUE(sim::Script::check_line(line, &error)) << c.id << ": " << line << ": " << error;
  }
}

class StateReadBack : public InProcessPhoneTest {};

// A fresh phone is in each control's first choice and at each field's
// initial value; a choice set by its own lines reads back as that choice.
TEST_F(StateReadBack, FollowsTheTree) {
  for (const auto& c : sim::state_controls()) {
    if (!c.current) continue;
    EXPECT_EQ(c.current(phone_), 0) << c.id << " on a fresh phone";
  }
  for (const auto& c : sim::value_controls()) {
    std::vector<long> now, initial;
    for (const auto& f : c.fields) initial.push_back(f.initial);
    if (c.current && c.current(phone_, &now)) {
      EXPECT_EQ(now, initial) << c.id;
    }
  }
  for (const auto& c : sim::state_controls()) {
    if (!c.current) continue;
    for (size_t i = c.choices.size(); i-- > 0;) {
      for (const std::string& line : lines_of(c.choices[i].commands)) run(line);
      EXPECT_EQ(c.current(phone_), static_cast<int>(i)) << c.id << ": " << c.choices[i].label;
    }
  }
}

// A reading no preset sets, from the command box or a script, reads back as
// no choice (the page says "custom") and as itself in the value fields.
TEST_F(StateReadBack, ASensorReadingOutsideThePresetsIsCustom) {
  run("accel 5 -6 7");
  run("light 333");
  for (const auto& c : sim::state_controls()) {
    if (c.id == "accel" || c.id == "light") {
      EXPECT_EQ(c.current(phone_), -1) << c.id;
    }
  }
  for (const auto& c : sim::value_controls()) {
    std::vector<long> now;
    if (c.id == "accel-xyz") {
      ASSERT_TRUE(c.current(phone_, &now));
      EXPECT_EQ(now, (std::vector<long>{5, -6, 7}));
    }
    if (c.id == "light-lux") {
      ASSERT_TRUE(c.current(phone_, &now));
      EXPECT_EQ(now, (std::vector<long>{333}));
    }
  }
}

// A list changed in the page is commands a script can hold: the lines that
// set a list of one new item, and then an empty list, pass the script check,
// and run on a phone, the list reads back as it was set (so a recorded
// session replays to the same phone, and the page follows a script's lists).
TEST_F(StateReadBack, ListChangesAreScriptLinesThatReadBack) {
  ASSERT_FALSE(sim::list_controls().empty());
  for (const auto& c : sim::list_controls()) {
    std::vector<std::string> item;
    for (const auto& f : c.fields) item.push_back(f.initial);
    for (const std::vector<std::vector<std::string>>& items :
         {std::vector<std::vector<std::string>>{item}, std::vector<std::vector<std::string>>{}}) {
      std::vector<std::string> lines;
      std::string error;
      ASSERT_TRUE(sim::list_commands(c, items, &lines, &error)) << c.id << ": " << error;
      for (const std::string& line : lines) {
        EXPECT_TRUE(sim::Script::check_line(line, &error)) << c.id << ": " << line << ": " << error;
        run(line);
      }
      if (!c.current) continue;
      std::vector<std::vector<std::string>> now;
      ASSERT_TRUE(c.current(phone_, &now)) << c.id;
      EXPECT_EQ(now, items) << c.id;
    }
  }
}

}  // namespace
