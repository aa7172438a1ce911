#include "sim/state_controls.h"

#include "sim/phone.h"

namespace sim {
namespace {

std::vector<StateControl>& table() {
  static std::vector<StateControl> rows;
  return rows;
}

// Choice 1 when the property holds value, otherwise 0.
std::function<int(Phone&)> property_is(const char* key, const char* value) {
  return [key, value](Phone& p) { return p.property(key) == value ? 1 : 0; };
}

StateControl sim_card(const char* id, const char* label, const char* channel) {
  std::string at = std::string("at AT+EUICC? ");
  return {id,
          "Modem",
          label,
          {{"detected", at + "\"+EUICC: 0|OK\" " + channel},
           {"not detected", at + "\"+EUICC: 1|OK\" " + channel},
           {"no answer", std::string("at-silent AT+EUICC? ") + channel}},
          nullptr};
}

constexpr const char* kMiscdata = "/dev/block/platform/sdio_emmc/by-name/miscdata";

// What the virtual phone models so far.
const bool builtin_rows = add_state_controls({
    {"modem-mode",
     "Modem",
     "Channel names (read at start)",
     {{"W", "property persist.modem.l.enable 0"}, {"LTE", "property persist.modem.l.enable 1"}},
     property_is("persist.modem.l.enable", "1")},
    {"modem-count",
     "Modem",
     "SIM slots (read at start)",
     {{"2", "property ro.modem.w.count 2\nproperty ro.modem.l.count 2"},
      {"1", "property ro.modem.w.count 1\nproperty ro.modem.l.count 1"}},
     [](Phone& p) { return p.property("ro.modem.w.count") == "1" ? 1 : 0; }},
    sim_card("sim1", "SIM 1", "at1"),
    sim_card("sim2", "SIM 2", "at2"),
    {"modem-alive", "Modem", "Control socket", {{"send Modem Alive", "modem-alive"}}, nullptr},
    {"phasecheck",
     "Phase check",
     "Record",
     {{"as made", std::string("phasecheck 90PS ZV2026A00012345 ZV2026B00067890 SMT=pass BBAT=pass FT=fail "
                              "ANTENNA=pass MMI=untested CFT=pass")},
      {"all passed",
       "phasecheck 90PS ZV2026A00012345 ZV2026B00067890 SMT=pass BBAT=pass FT=pass "
       "ANTENNA=pass MMI=pass CFT=pass"},
      {"missing", std::string("remove ") + kMiscdata}},
     nullptr},
});

}  // namespace

bool add_state_controls(std::vector<StateControl> rows) {
  for (auto& r : rows) table().push_back(std::move(r));
  return true;
}

const std::vector<StateControl>& state_controls() { return table(); }

}  // namespace sim
