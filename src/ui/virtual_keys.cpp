/*
 * Turns virtual-key text, colon-separated groups of six fields, into VirtualKey records, and
 * composes such a line from the screen size. The reader gathers the lines, the parser decodes
 * them, and the builder writes the same format, so its output can be parsed back.
 */
#include "ui/virtual_keys.h"

#include <cctype>
#include <cstdio>
#include <cstring>

#include "config/decimal.h"
#include "ui/menu.h"

namespace {

constexpr int kFieldsPerKey = 6;
constexpr int kRowHeight = 80;
constexpr int kFirstRowCentre = 120;

}  // namespace

int read_virtual_key_lines(FILE* f, char (*lines)[kVirtualKeyLineBytes]) {
  int n = 0;
  while (n < kMaxVirtualKeyLines && fgets(lines[n], kVirtualKeyLineBytes, f) != nullptr) {
    // The slot is not advanced, so the next line read overwrites the comment.
    if (lines[n][0] == '#') continue;
    size_t len = strlen(lines[n]);
    if (len > 0 && lines[n][len - 1] == '\n') lines[n][len - 1] = '\0';
    n++;
  }
  return n;
}

int parse_virtual_key_lines(const char* const* lines, int nlines, VirtualKey* keys) {
  const int max_fields = kMaxVirtualKeys * kFieldsPerKey;
  // Counts accepted fields across lines, as skip does, so a group may continue on the next line.
  // taken / 6 is the key and taken % 6 the field: the ninth field (taken = 8) is key 1's centerx.
  int taken = 0;
  int skip = 0;  // fields left of a group being skipped
  for (int l = 0; l < nlines && taken < max_fields; l++) {
    const char* p = lines[l];
    if (p == nullptr) continue;
    while (*p != '\0' && taken < max_fields) {
      while (*p == ':') p++;
      if (*p == '\0') break;
      const char* end = strchr(p, ':');
      size_t n = end ? static_cast<size_t>(end - p) : strlen(p);
      const char* field = p;
      p += n;
      if (skip > 0) {
        skip--;
        continue;
      }
      int pos = taken % kFieldsPerKey;
      if (pos == 0) {
        if (n != 4 || strncmp(field, "0x01", 4) != 0) {
          // Drops the group's other five fields; taken stays a multiple of six, so the following
          // field is again tested as a group start.
          skip = kFieldsPerKey - 1;
          continue;
        }
      } else {
        VirtualKey& k = keys[taken / kFieldsPerKey];
        int v = static_cast<int>(decimal_value(field, n));
        switch (pos) {
          case 1:
            k.code = v;
            break;
          case 2:
            k.centerx = v;
            break;
          case 3:
            k.centery = v;
            break;
          case 4:
            k.width = v;
            break;
          default:
            k.height = v;
            break;
        }
      }
      taken++;
    }
  }
  // Rounds down: an incomplete last group may have written to its key but is not counted.
  return taken / kFieldsPerKey;
}

int build_virtual_key_line(char* out, size_t size, int w, int h, int rows) {
  if (out == nullptr || size == 0) return -1;
  out[0] = '\0';
  char row_groups[kBuiltinKeyLineBytes];
  row_groups[0] = '\0';
  size_t used = 0;
  for (int r = 1; r <= rows; r++) {
    int n = snprintf(row_groups + used, sizeof row_groups - used,
                     r == 1 ? "0x01:%d:%d:%d:%d:%d" : ":0x01:%d:%d:%d:%d:%d", r, w / 2,
                     kFirstRowCentre + kRowHeight * (r - 1), w, kRowHeight);
    // snprintf returns the length it wanted, so this catches truncation and keeps the remaining
    // size from wrapping.
    if (n < 0 || static_cast<size_t>(n) >= sizeof row_groups - used) return -1;
    used += static_cast<size_t>(n);
  }
  // With h = 1280, side is 160 and cy 1200, so the buttons span y 1120 to 1280.
  const int side = h / 8;
  const int half = h / 16;
  const int cy = h - half;
  int n = snprintf(out, size, "0x01:%d:%d:%d:%d:%d:0x01:%d:%d:%d:%d:%d:0x01:%d:%d:%d:%d:%d:%s", KEY_VIR_PASS,
                   half, cy, side, side, KEY_VIR_FAIL, w - half, cy, side, side, KEY_VIR_NEXT_PAGE, w / 2, cy,
                   side, side, row_groups);
  if (n < 0 || static_cast<size_t>(n) >= size) {
    out[0] = '\0';
    return -1;
  }
  return 0;
}
