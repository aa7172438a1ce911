// Script checks on the page shown: whole-screen fills (the LCD test's colour
// frames) and a colour somewhere in a rectangle (coloured menu entries).
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "sim/framebuffer.h"
#include "sim/module.h"
#include "sim/script.h"

namespace sim {
namespace {

// The caller checks the argument count first, since a[from] to a[from + count - 1] must exist and
// out must have room for count values. Slots past count keep what they held: "wait-fill 255 0 0"
// parses three numbers and leaves the preset 5000 in v[3] as the time-out.
bool parse_numbers(const std::vector<std::string>& a, size_t from, size_t count, long* out, std::string* e) {
  for (size_t i = 0; i < count; i++) {
    if (!Script::parse_int(a[from + i], &out[i])) {
      *e = "not a number: " + a[from + i];
      return false;
    }
  }
  return true;
}

// Whether every pixel of the page shown has the colour; *x, *y the first
// that has not.
bool screen_filled(Framebuffer& fb, long r, long g, long b, int* x, int* y) {
  for (int yy = 0; yy < fb.height(); yy++) {
    for (int xx = 0; xx < fb.width(); xx++) {
      int pr, pg, pb;
      fb.pixel(xx, yy, &pr, &pg, &pb);
      if (pr != r || pg != g || pb != b) {
        *x = xx;
        *y = yy;
        return false;
      }
    }
  }
  return true;
}

// Whether a pan after *cursor showed a page filled with the colour (the
// program records what each pan showed, so a frame that was up while the
// script's thread could not look still counts); *cursor then that pan.
bool filled_since(const Framebuffer& fb, long r, long g, long b, uint32_t* cursor) {
  const uint32_t now = fb.pan_count();
  uint32_t from = *cursor + 1;
  // Only the newest kFillRecords pans are looked up, so a cursor further back is moved up to the
  // oldest of them. Were there 4 records, a cursor at 10 with now at 20 would start at 17 and look
  // at 17, 18, 19 and 20.
  if (now - *cursor > Framebuffer::kFillRecords) from = now - Framebuffer::kFillRecords + 1;
  // The test is for inequality with now + 1, not for less-or-equal, so the walk still ends when
  // the unsigned count wraps. With no new pan, from equals now + 1 and the body does not run.
  for (uint32_t pan = from; pan != now + 1; pan++) {
    int pr, pg, pb;
    if (fb.pan_fill(pan, &pr, &pg, &pb) && pr == r && pg == g && pb == b) {
      *cursor = pan;
      return true;
    }
  }
  return false;
}

// Whether some pixel of the rectangle v[0..3] (X, Y, W, H) of the page shown
// has the colour v[4..6].
bool color_in(Framebuffer& fb, const long* v) {
  // With W or H zero or negative no pixel is looked at and the answer is false.
  for (long y = v[1]; y < v[1] + v[3]; y++) {
    for (long x = v[0]; x < v[0] + v[2]; x++) {
      int r, g, b;
      // A pixel outside the screen is skipped, so a rectangle that sticks out is judged by the
      // part that lies on the screen.
      if (!fb.pixel(static_cast<int>(x), static_cast<int>(y), &r, &g, &b)) continue;
      if (r == v[4] && g == v[5] && b == v[6]) return true;
    }
  }
  return false;
}

// Keeps no state of its own: what must outlast one command, such as fill_cursor, lives in the
// Script handed to each handler.
class ScreenChecks : public Module {
 public:
  void add_commands(std::vector<Command>& c) override {
    c.push_back({"wait-fill", "wait-fill R G B [TIMEOUT_MS]", [](Script& s, const auto& a, std::string* e) {
                   if (a.size() != 4 && a.size() != 5) {
                     *e = "usage: wait-fill R G B [TIMEOUT_MS]";
                     return false;
                   }
                   long v[4] = {0, 0, 0, 5000};
                   if (!parse_numbers(a, 1, a.size() - 1, v, e)) return false;
                   auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(v[3]);
                   Framebuffer& fb = s.phone().framebuffer();
                   int x = 0, y = 0;
                   for (;;) {
                     // The recorded pans are asked first, so two fills in quick succession are
                     // matched one after the other: the cursor stops at the first match and leaves
                     // the later pan for the next wait-fill.
                     if (filled_since(fb, v[0], v[1], v[2], &s.fill_cursor)) break;
                     // Catches a page that has the colour now though no pan after the cursor was
                     // recorded with it, for instance when it was shown before the last match. It
                     // also supplies the differing pixel for the time-out message.
                     if (screen_filled(fb, v[0], v[1], v[2], &x, &y)) {
                       s.fill_cursor = fb.pan_count();
                       break;
                     }
                     // The deadline is tested after both looks, so a time-out of 0 still checks
                     // the screen once.
                     if (std::chrono::steady_clock::now() >= deadline) {
                       *e = "the screen was not filled with " + a[1] + " " + a[2] + " " + a[3] + " within " +
                            std::to_string(v[3]) + " ms (pixel " + std::to_string(x) + ", " +
                            std::to_string(y) + " differs)";
                       return false;
                     }
                     std::this_thread::sleep_for(std::chrono::milliseconds(5));
                   }
                   return true;
                 }});
    c.push_back(
        {"expect-color-in", "expect-color-in X Y W H R G B", [](Script& s, const auto& a, std::string* e) {
           if (a.size() != 8) {
             *e = "usage: expect-color-in X Y W H R G B";
             return false;
           }
           long v[7];
           if (!parse_numbers(a, 1, 7, v, e)) return false;
           if (color_in(s.phone().framebuffer(), v)) return true;
           *e = "no pixel of that colour in the rectangle";
           return false;
         }});
    c.push_back({"expect-no-color-in", "expect-no-color-in X Y W H R G B",
                 [](Script& s, const auto& a, std::string* e) {
                   if (a.size() != 8) {
                     *e = "usage: expect-no-color-in X Y W H R G B";
                     return false;
                   }
                   long v[7];
                   if (!parse_numbers(a, 1, 7, v, e)) return false;
                   // The same search as expect-color-in with the answer turned round; it looks
                   // once and does not wait.
                   if (!color_in(s.phone().framebuffer(), v)) return true;
                   *e = "a pixel of that colour in the rectangle";
                   return false;
                 }});
    c.push_back({"wait-color-in", "wait-color-in X Y W H R G B [TIMEOUT_MS]",
                 [](Script& s, const auto& a, std::string* e) {
                   if (a.size() != 8 && a.size() != 9) {
                     *e = "usage: wait-color-in X Y W H R G B [TIMEOUT_MS]";
                     return false;
                   }
                   long v[8] = {0, 0, 0, 0, 0, 0, 0, 5000};
                   // Parses seven or eight numbers; with seven, v[7] keeps the 5000 set above.
                   if (!parse_numbers(a, 1, a.size() - 1, v, e)) return false;
                   auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(v[7]);
                   // The colour is looked for before the deadline is tested, so a colour already
                   // on the screen passes at once whatever the time-out.
                   while (!color_in(s.phone().framebuffer(), v)) {
                     if (std::chrono::steady_clock::now() >= deadline) {
                       *e = "no pixel of that colour appeared in the rectangle within " +
                            std::to_string(v[7]) + " ms";
                       return false;
                     }
                     std::this_thread::sleep_for(std::chrono::milliseconds(5));
                   }
                   return true;
                 }});
  }
};

// Registration happens while static objects are initialised. It has to come before the first use
// of the command table, which asks the modules for their commands just once.
const bool registered = register_module(std::make_unique<ScreenChecks>());

}  // namespace
}  // namespace sim
