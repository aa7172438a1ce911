// "select TEXT": chooses the entry of the menu on screen whose text contains
// TEXT, with the keys an operator would press: volume-down to move the
// highlight (it pages on by itself), volume-up to choose. It starts from the
// highlight the menu shows (the program reports every move of it) and fails
// when the screen is not a menu or no entry matches.
#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "sim/app_platform.h"
#include "sim/framebuffer.h"
#include "sim/module.h"
#include "sim/phone.h"
#include "sim/script.h"

namespace sim {
namespace {

constexpr const char* kMenuShown = "menu-shown ";
constexpr const char* kTitleBand = "text-shown 1 ";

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
  m->entries.clear();
  for (size_t i = 2; i < fields.size(); i++) m->entries.push_back(attr_unescape(fields[i]));
  return true;
}

// What the notices from `from` on say is on screen: true with the menu (and
// the index of its last notice) when it is a menu reported since `from`;
// false otherwise, with *other the title of the screen shown over the last
// menu, if any. A menu's title band may be cut to the row's width.
bool menu_on_screen(const std::vector<std::string>& notices, size_t from, ShownMenu* menu, size_t* at,
                    std::string* other) {
  other->clear();
  bool have_title = false;
  std::string title;
  for (size_t i = notices.size(); i-- > from;) {
    const std::string& n = notices[i];
    if (!have_title && n.rfind(kTitleBand, 0) == 0) {
      title = attr_unescape(n.substr(strlen(kTitleBand)));
      have_title = true;
    } else if (n.rfind(kMenuShown, 0) == 0) {
      if (!parse_menu(n, menu)) continue;
      if (have_title && (title.empty() || menu->title.rfind(title, 0) != 0)) {
        *other = title;
        return false;
      }
      *at = i;
      return true;
    }
  }
  if (have_title) *other = title;
  return false;
}

// Waits until the program has read the keys and touches sent just before (by
// the script or the page) and its main thread waits for the next key with
// none queued, so that it has acted on them; then until neither the notices
// nor the screen have changed for a moment. A reader that takes nothing (a
// device opened and left), or a screen that takes no keys, holds it up to its
// time-out only.
void settle(Phone& phone, std::chrono::steady_clock::time_point deadline) {
  constexpr auto kQuiet = std::chrono::milliseconds(40);
  auto now = [] { return std::chrono::steady_clock::now(); };
  while (!(phone.inputs_read() && phone.program_waits_for_key()) && now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  size_t notices = phone.notices().size();
  uint32_t pans = phone.framebuffer().pan_count();
  auto last_change = now();
  while (now() - last_change < kQuiet && now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    size_t n = phone.notices().size();
    uint32_t p = phone.framebuffer().pan_count();
    if (n != notices || p != pans) {
      notices = n;
      pans = p;
      last_change = now();
    }
  }
}

class MenuSelectModule : public Module {
 public:
  void add_commands(std::vector<Command>& c) override {
    c.push_back(
        {"select", "select TEXT [TIMEOUT_MS]", [](Script& s, const auto& a, std::string* e) {
           if (a.size() < 2 || a.size() > 3) {
             *e = "usage: select TEXT [TIMEOUT_MS]";
             return false;
           }
           long ms = 5000;
           if (a.size() > 2 && (!Script::parse_int(a[2], &ms) || ms < 0)) {
             *e = "bad time-out: " + a[2];
             return false;
           }
           auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
           // A menu shown since the previous select, still on screen.
           ShownMenu menu;
           size_t last = 0;
           std::string other;
           for (;;) {
             settle(s.phone(), deadline);
             std::vector<std::string> notices = s.phone().notices();
             if (menu_on_screen(notices, s.menu_cursor, &menu, &last, &other)) break;
             auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                 deadline - std::chrono::steady_clock::now());
             if (left.count() <= 0) {
               if (!other.empty()) {
                 *e = "the screen shown is \"" + other + "\", not a menu (waited " + std::to_string(ms) +
                      " ms)";
               } else {
                 *e = "no menu shown within " + std::to_string(ms) + " ms";
               }
               return false;
             }
             s.phone().wait_notice("", notices.size(), static_cast<int>(std::min<long>(left.count(), 100)));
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
           int sel = menu.selected >= 0 && menu.selected < n ? menu.selected : 0;
           size_t cursor = last + 1;
           for (int i = 0; i < (target - sel + n) % n; i++) {
             if (!s.run_line("key volumedown", e)) return false;
           }
           if (target != sel) {
             // The highlight on the entry: the menu's report of it.
             const std::string moved = std::string(kMenuShown) + std::to_string(target) + "\t";
             int i = s.phone().wait_notice(
                 moved, cursor,
                 static_cast<int>(std::max<long>(0, std::chrono::duration_cast<std::chrono::milliseconds>(
                                                        deadline - std::chrono::steady_clock::now())
                                                        .count())));
             if (i < 0) {
               *e = "the highlight did not reach \"" + menu.entries[static_cast<size_t>(target)] +
                    "\" within " + std::to_string(ms) + " ms";
               return false;
             }
             cursor = static_cast<size_t>(i) + 1;
           }
           s.menu_cursor = cursor;
           // What the screens showed before the choice is past: a
           // wait-screen or wait-shown after it starts at the menu.
           s.text_cursor = std::max(s.text_cursor, s.phone().notices().size());
           s.seen_floor = s.phone().log().size();
           return s.run_line("key volumeup", e);
         }});
  }
};

const bool registered = register_module(std::make_unique<MenuSelectModule>());

}  // namespace
}  // namespace sim
