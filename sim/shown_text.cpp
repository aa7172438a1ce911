// Script waits on the texts the program shows on its test screens (reported
// by its platform backend as "text-shown ROW TEXT" notices).
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "sim/app_platform.h"
#include "sim/module.h"
#include "sim/phone.h"
#include "sim/script.h"

namespace sim {
namespace {

constexpr const char* kPrefix = "text-shown ";
// The mark after the row of a text drawn in the colour of what it lies on.
constexpr const char* kUnseen = ",unseen";

// Index of the first shown text at or after from that contains text (on row
// `row`, when row > 0), or -1 after timeout_ms. *unseen tells whether that
// text was drawn in the colour of the pixels under it.
int wait_shown(Phone& phone, const std::string& text, long row, size_t from, int timeout_ms,
               bool* unseen = nullptr) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    int i = phone.wait_notice(kPrefix, from, left.count() > 0 ? static_cast<int>(left.count()) : 0);
    if (i < 0) return -1;
    const std::string notice = phone.notices()[static_cast<size_t>(i)].substr(std::string(kPrefix).size());
    size_t space = notice.find(' ');
    std::string shown = space == std::string::npos ? "" : attr_unescape(notice.substr(space + 1));
    long shown_row = atol(notice.c_str());
    if ((row <= 0 || shown_row == row) && shown.find(text) != std::string::npos) {
      if (unseen != nullptr) *unseen = notice.substr(0, space).find(kUnseen) != std::string::npos;
      return i;
    }
    from = static_cast<size_t>(i) + 1;
  }
}

// The title of a title-band notice (row 1: a new screen), or false for any
// other notice.
bool screen_title(const std::string& notice, std::string* title) {
  const std::string band = std::string(kPrefix) + "1 ";
  if (notice.rfind(band, 0) != 0) return false;
  *title = attr_unescape(notice.substr(band.size()));
  return true;
}

// Whether a menu titled `title` was reported before the notice at `before`:
// a menu reports itself before it draws its title band.
bool menu_title(const std::vector<std::string>& all, size_t before, const std::string& title) {
  const std::string menu = "menu-shown ";
  for (size_t i = 0; i < before && i < all.size(); i++) {
    if (all[i].rfind(menu, 0) != 0) continue;
    size_t tab = all[i].find('\t');
    if (tab == std::string::npos) continue;
    size_t end = all[i].find('\t', tab + 1);
    const std::string shown = all[i].substr(tab + 1, end == std::string::npos ? std::string::npos : end - tab - 1);
    if (attr_unescape(shown) == title) return true;
  }
  return false;
}

// The title of the screen shown when the notice at `before` came: the last
// title band before it ("" before the first).
std::string screen_before(Phone& phone, size_t before) {
  const std::vector<std::string> all = phone.notices();
  std::string title;
  for (size_t i = std::min(before, all.size()); i-- > 0;) {
    if (screen_title(all[i], &title)) return title;
  }
  return "";
}

class ShownTextModule : public Module {
 public:
  void add_commands(std::vector<Command>& c) override {
    c.push_back({"wait-shown", "wait-shown TEXT [TIMEOUT_MS] [ROW]", [](Script& s, const auto& a, std::string* e) {
                   if (a.size() < 2 || a.size() > 4) {
                     *e = "usage: wait-shown TEXT [TIMEOUT_MS] [ROW]";
                     return false;
                   }
                   long ms = 5000, row = 0;
                   if ((a.size() > 2 && (!Script::parse_int(a[2], &ms) || ms < 0)) ||
                       (a.size() > 3 && (!Script::parse_int(a[3], &row) || row < 1))) {
                     *e = "bad time-out or row";
                     return false;
                   }
                   const std::string text = Script::unescape(a[1]);
                   bool unseen = false;
                   int i = wait_shown(s.phone(), text, row, s.text_cursor, static_cast<int>(ms), &unseen);
                   if (i < 0) {
                     *e = "no text containing \"" + a[1] + "\"" + (row > 0 ? " on row " + a[3] : "") +
                          " shown within " + std::to_string(ms) + " ms";
                     return false;
                   }
                   s.text_cursor = static_cast<size_t>(i) + 1;
                   if (unseen) {
                     // Drawn, but in the colour of the pixels it lies on: the
                     // operator sees nothing there.
                     const std::string notice = s.phone().notices()[static_cast<size_t>(i)];
                     *e = "the text \"" + a[1] + "\" was drawn on row " +
                          std::to_string(atol(notice.c_str() + std::string(kPrefix).size())) +
                          " in the colour it lies on: nobody can see it";
                     return false;
                   }
                   return true;
                 }});
    // The next test screen put up, named by its title: a scenario reads as
    // the screens the operator sees. Menus are passed over, and so is the
    // title band drawn again over the screen shown; any other screen coming
    // first fails at once.
    c.push_back({"wait-screen", "wait-screen TITLE [TIMEOUT_MS]", [](Script& s, const auto& a, std::string* e) {
                   long ms = 10000;
                   if (a.size() < 2 || a.size() > 3 || (a.size() == 3 && (!Script::parse_int(a[2], &ms) || ms < 0))) {
                     *e = "usage: wait-screen TITLE [TIMEOUT_MS]";
                     return false;
                   }
                   const std::string want = Script::unescape(a[1]);
                   const std::string shown = screen_before(s.phone(), s.text_cursor);
                   auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
                   size_t from = s.text_cursor;
                   for (;;) {
                     auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                         deadline - std::chrono::steady_clock::now());
                     int i = wait_shown(s.phone(), "", 1, from, left.count() > 0 ? static_cast<int>(left.count()) : 0);
                     if (i < 0) {
                       *e = "no screen \"" + want + "\" within " + std::to_string(ms) + " ms (still \"" + shown +
                            "\")";
                       return false;
                     }
                     const std::vector<std::string> all = s.phone().notices();
                     std::string title;
                     screen_title(all[static_cast<size_t>(i)], &title);
                     from = static_cast<size_t>(i) + 1;
                     if (menu_title(all, static_cast<size_t>(i), title)) continue;  // a menu, not a test screen
                     if (title == shown && title != want) continue;  // the same screen drawn again
                     if (title != want) {
                       *e = "the next screen was \"" + title + "\", not \"" + want + "\"";
                       return false;
                     }
                     s.text_cursor = from;
                     return true;
                   }
                 }});
    // expect-row-color, tried again until it holds: a text is reported as it
    // is drawn, and reaches the screen with the flip that follows.
    c.push_back({"wait-row-color", "wait-row-color ROW R G B [TIMEOUT_MS]",
                 [](Script& s, const auto& a, std::string* e) {
                   long ms = 2000;
                   if (a.size() < 5 || a.size() > 6 || (a.size() == 6 && (!Script::parse_int(a[5], &ms) || ms < 0))) {
                     *e = "usage: wait-row-color ROW R G B [TIMEOUT_MS]";
                     return false;
                   }
                   const std::string check = "expect-row-color " + a[1] + " " + a[2] + " " + a[3] + " " + a[4];
                   auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
                   for (;;) {
                     if (s.run_line(check, e)) return true;
                     if (std::chrono::steady_clock::now() >= deadline) return false;
                     std::this_thread::sleep_for(std::chrono::milliseconds(10));
                   }
                 }});
    // A row's text as the screen shows it now, whichever order the rows were
    // drawn in: the platform reports a row again only when its text changes,
    // so a row drawn before a wait-shown's text and left as it was is not
    // shown "after" it.
    c.push_back({"wait-row-text", "wait-row-text ROW TEXT [TIMEOUT_MS]", [](Script& s, const auto& a, std::string* e) {
                   long row = 0, ms = 5000;
                   if (a.size() < 3 || a.size() > 4 || !Script::parse_int(a[1], &row) || row < 1 ||
                       (a.size() == 4 && (!Script::parse_int(a[3], &ms) || ms < 0))) {
                     *e = "usage: wait-row-text ROW TEXT [TIMEOUT_MS]";
                     return false;
                   }
                   const std::string text = Script::unescape(a[2]);
                   auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
                   std::string last;
                   for (;;) {
                     const std::vector<std::string> all = s.phone().notices();
                     size_t n = all.size();
                     bool drawn = false;
                     last.clear();
                     for (size_t i = n; i-- > 0;) {
                       std::string title;
                       if (row != 1 && screen_title(all[i], &title)) break;
                       const std::string& notice = all[i];
                       if (notice.rfind(kPrefix, 0) != 0) continue;
                       const std::string rest = notice.substr(strlen(kPrefix));
                       if (atol(rest.c_str()) != row) continue;
                       size_t space = rest.find(' ');
                       last = space == std::string::npos ? "" : attr_unescape(rest.substr(space + 1));
                       drawn = true;
                       break;
                     }
                     if (drawn && last.find(text) != std::string::npos) return true;
                     auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                         deadline - std::chrono::steady_clock::now());
                     if (left.count() <= 0) {
                       *e = "row " + a[1] + " does not show \"" + a[2] + "\" within " + std::to_string(ms) + " ms (" +
                            (drawn ? "it shows \"" + last + "\"" : "nothing drawn there since the screen's title") +
                            ")";
                       return false;
                     }
                     s.phone().wait_notice(kPrefix, n, static_cast<int>(std::min<long>(left.count(), 100)));
                   }
                 }});
    c.push_back({"expect-not-shown", "expect-not-shown TEXT", [](Script& s, const auto& a, std::string* e) {
                   if (a.size() != 2) {
                     *e = "usage: expect-not-shown TEXT";
                     return false;
                   }
                   const std::string text = Script::unescape(a[1]);
                   if (wait_shown(s.phone(), text, 0, s.text_cursor, 0) >= 0) {
                     *e = "\"" + a[1] + "\" was shown after the text the previous wait-shown matched";
                     return false;
                   }
                   return true;
                 }});
  }
};

const bool registered = register_module(std::make_unique<ShownTextModule>());

}  // namespace
}  // namespace sim
