// "select TEXT": chooses the entry of the menu on screen whose text contains
// TEXT, with the keys an operator would press: volume-down to move the
// highlight (it pages on by itself), volume-up to choose.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "sim/app_platform.h"
#include "sim/module.h"
#include "sim/phone.h"
#include "sim/script.h"

namespace sim {
namespace {

constexpr const char* kMenuShown = "menu-shown ";

struct ShownMenu {
  int selected = 0;
  std::string title;
  std::vector<std::string> entries;
};

bool parse_menu(const std::string& notice, ShownMenu* m) {
  std::vector<std::string> fields;
  size_t start = strlen(kMenuShown);
  for (;;) {
    size_t tab = notice.find('\t', start);
    fields.push_back(notice.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
    if (tab == std::string::npos) break;
    start = tab + 1;
  }
  long sel;
  if (fields.size() < 2 || !Script::parse_int(fields[0], &sel)) return false;
  m->selected = static_cast<int>(sel);
  m->title = attr_unescape(fields[1]);
  for (size_t i = 2; i < fields.size(); i++) m->entries.push_back(attr_unescape(fields[i]));
  return true;
}

class MenuSelectModule : public Module {
 public:
  void add_commands(std::vector<Command>& c) override {
    c.push_back({"select", "select TEXT [TIMEOUT_MS]", [](Script& s, const auto& a, std::string* e) {
                   if (a.size() < 2 || a.size() > 3) {
                     *e = "usage: select TEXT [TIMEOUT_MS]";
                     return false;
                   }
                   long ms = 5000;
                   if (a.size() > 2 && (!Script::parse_int(a[2], &ms) || ms < 0)) {
                     *e = "bad time-out: " + a[2];
                     return false;
                   }
                   // The menu shown last, once one has been shown since the previous select.
                   if (s.phone().wait_notice(kMenuShown, s.menu_cursor, static_cast<int>(ms)) < 0) {
                     *e = "no menu shown within " + std::to_string(ms) + " ms";
                     return false;
                   }
                   std::vector<std::string> notices = s.phone().notices();
                   size_t last = notices.size();
                   for (size_t i = notices.size(); i-- > s.menu_cursor;) {
                     if (notices[i].rfind(kMenuShown, 0) == 0) {
                       last = i;
                       break;
                     }
                   }
                   ShownMenu menu;
                   if (last == notices.size() || !parse_menu(notices[last], &menu)) {
                     *e = "unreadable menu notice";
                     return false;
                   }
                   const std::string text = Script::unescape(a[1]);
                   int n = static_cast<int>(menu.entries.size());
                   int target = -1;
                   for (int i = 0; i < n && target < 0; i++) {
                     if (menu.entries[static_cast<size_t>(i)].find(text) != std::string::npos) target = i;
                   }
                   if (target < 0) {
                     *e = "no entry of the menu \"" + menu.title + "\" contains \"" + a[1] + "\"";
                     return false;
                   }
                   s.menu_cursor = last + 1;
                   int sel = menu.selected >= 0 && menu.selected < n ? menu.selected : 0;
                   for (int i = 0; i < (target - sel + n) % n; i++) {
                     if (!s.run_line("key volumedown", e)) return false;
                   }
                   // What the screens showed before the choice is past: a
                   // wait-screen or wait-shown after it starts at the menu.
                   s.text_cursor = std::max(s.text_cursor, s.phone().notices().size());
                   return s.run_line("key volumeup", e);
                 }});
  }
};

const bool registered = register_module(std::make_unique<MenuSelectModule>());

}  // namespace
}  // namespace sim
