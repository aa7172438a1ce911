// The Bluetooth and GPS modules of the virtual phone (sim/hw/): installed into
// every fresh tree, and the script commands that check the calls they (and the
// supplicant emulator) recorded.
#include <algorithm>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "sim/hw/sim_hw.h"
#include "sim/hw_modules.h"
#include "sim/module.h"
#include "sim/script.h"

namespace sim {
namespace {

// The name becomes a folder in the record's path (state_path), so a slash or a dot is refused:
// "gps" passes, "../gps" does not. The error text is set only on refusal.
bool module_name_ok(const std::string& id, std::string* e) {
  bool ok = !id.empty() && std::all_of(id.begin(), id.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
  });
  if (!ok) *e = "bad module name: " + id;
  return ok;
}

// One entry per line, oldest first. getline drops the newline that ends the last call, so it adds
// no empty entry, and an empty record gives an empty list.
std::vector<std::string> recorded_calls(Script& s, const std::string& id) {
  std::string text;
  s.phone().read_file(simhw::state_path(id, "calls"), &text);
  std::vector<std::string> calls;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) calls.push_back(line);
  return calls;
}

// An empty list reads "none", so that a failed check does not end in a blank.
std::string joined(const std::vector<std::string>& calls) {
  std::string out;
  for (const auto& c : calls) out += (out.empty() ? "" : ", ") + c;
  return out.empty() ? "none" : out;
}

class HwCalls : public Module {
 public:
  void create_tree(Phone& phone) override {
    // A module that cannot be installed costs only a warning; the loop goes on to the next.
    for (const char* file : {"bluetooth.default.so", "gps.default.so"}) {
      if (!install_hw_module(phone, file))
        fprintf(stderr, "virtual phone: %s is not built; the tree has no such module\n", file);
    }
  }

  void add_commands(std::vector<Command>& c) override {
    c.push_back(
        {"expect-calls", "expect-calls MODULE [CALL...]", [](Script& s, const auto& a, std::string* e) {
           if (a.size() < 2) {
             *e = "usage: expect-calls MODULE [CALL...]";
             return false;
           }
           if (!module_name_ok(a[1], e)) return false;
           std::vector<std::string> want(a.begin() + 2, a.end());
           auto have = recorded_calls(s, a[1]);
           // The whole record must match in order and number: "start" alone fails once "stop" is
           // recorded too. Without any CALL the check demands an empty record.
           if (have != want) {
             *e = a[1] + " got: " + joined(have);
             return false;
           }
           return true;
         }});
    c.push_back({"expect-call-count", "expect-call-count MODULE CALL N",
                 [](Script& s, const auto& a, std::string* e) {
                   long n;
                   if (a.size() != 4 || !Script::parse_int(a[3], &n)) {
                     *e = "usage: expect-call-count MODULE CALL N";
                     return false;
                   }
                   if (!module_name_ok(a[1], e)) return false;
                   auto have = recorded_calls(s, a[1]);
                   // Whole lines are compared, so "start refused" is not counted as "start". The
                   // GPS module writes both lines for a refused start, which therefore still adds
                   // one to "start".
                   long got = std::count(have.begin(), have.end(), a[2]);
                   if (got != n) {
                     *e = a[1] + " got \"" + a[2] + "\" " + std::to_string(got) + " times: " + joined(have);
                     return false;
                   }
                   return true;
                 }});
    c.push_back({"clear-calls", "clear-calls MODULE", [](Script& s, const auto& a, std::string* e) {
                   if (a.size() != 2) {
                     *e = "usage: clear-calls MODULE";
                     return false;
                   }
                   if (!module_name_ok(a[1], e)) return false;
                   // The modules open the record anew for each call and create it if absent, so
                   // the next call starts a new one.
                   s.phone().remove(simhw::state_path(a[1], "calls"));
                   return true;
                 }});
  }
};

// Runs during static initialisation, so no other code has to name the class.
const bool registered = register_module(std::make_unique<HwCalls>());

}  // namespace
}  // namespace sim
