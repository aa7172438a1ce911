// Virtual keys: rectangles of the screen that a lifted touch turns into a key
// code. The panel's own keys are described by its virtual-key file, one or more
// lines of colon-separated groups of six fields
//   0x01:<code>:<centre x>:<centre y>:<width>:<height>
// (all in screen pixels); the program adds one line of the same form for the
// pass/fail bar's three buttons and the touchable menu rows.
#pragma once

#include <cstddef>
#include <cstdio>

struct VirtualKey {
  int code;
  int centerx, centery;
  int width, height;
};

inline constexpr int kMaxVirtualKeys = 32;
// Lines of a virtual-key file: at most this many are kept, each at most
// kVirtualKeyLineBytes - 1 characters.
inline constexpr int kMaxVirtualKeyLines = 32;
inline constexpr int kVirtualKeyLineBytes = 1280;
// Room for the built-in line with 48 rows of the largest numbers.
inline constexpr int kBuiltinKeyLineBytes = 4096;

// Reads the lines of an open virtual-key file into lines (at most
// kMaxVirtualKeyLines; "#" lines skipped, each line's newline taken off).
// Returns the number of lines.
int read_virtual_key_lines(FILE* f, char (*lines)[kVirtualKeyLineBytes]);

// Parses the lines in order into keys (room for kMaxVirtualKeys); returns the
// number of keys. Runs of ':' are one separator; the position within a group
// of six runs on across lines; a group whose version field is not exactly
// "0x01" is skipped whole; fields past the 32nd key are ignored.
int parse_virtual_key_lines(const char* const* lines, int nlines, VirtualKey* keys);

// The built-in layout for a W x H screen with `rows` touchable menu rows:
// keys 105, 106 and 107 (squares of side H/8 at the bottom), then rows 1..rows
// (full width, 80 high, centred at y = 120 + 80 (r - 1)). Returns 0, or -1
// when it does not fit in size bytes (out then holds no line).
int build_virtual_key_line(char* out, size_t size, int w, int h, int rows);
