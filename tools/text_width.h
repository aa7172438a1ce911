// Display width of UTF-8 text on a terminal: East Asian wide and fullwidth
// characters (the Chinese titles) take two columns, combining marks none,
// everything else one. Our own table, so that the columns do not depend on
// the locale the tools run under.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tools {

// Columns of one code point.
inline int char_width(uint32_t c) {
  if (c == 0) return 0;
  if (c < 0x20 || (c >= 0x7F && c < 0xA0)) return 0;  // controls
  // Combining marks and zero-width characters.
  if ((c >= 0x0300 && c <= 0x036F) || (c >= 0x200B && c <= 0x200F) || (c >= 0x302A && c <= 0x302D) ||
      (c >= 0x3099 && c <= 0x309A) || (c >= 0xFE20 && c <= 0xFE2F) || c == 0xFEFF)
    return 0;
  // Wide (W) and fullwidth (F) ranges of Unicode's East Asian Width property.
  static constexpr uint32_t kWide[][2] = {
      {0x1100, 0x115F},   {0x231A, 0x231B},   {0x2329, 0x232A},   {0x2E80, 0x303E},   {0x3041, 0x33FF},
      {0x3400, 0x4DBF},   {0x4E00, 0x9FFF},   {0xA000, 0xA4CF},   {0xA960, 0xA97F},   {0xAC00, 0xD7A3},
      {0xF900, 0xFAFF},   {0xFE10, 0xFE19},   {0xFE30, 0xFE6F},   {0xFF00, 0xFF60},   {0xFFE0, 0xFFE6},
      {0x1F300, 0x1F64F}, {0x1F900, 0x1F9FF}, {0x20000, 0x2FFFD}, {0x30000, 0x3FFFD},
  };
  for (const auto& r : kWide) {
    if (c >= r[0] && c <= r[1]) return 2;
  }
  return 1;
}

// Decodes the UTF-8 sequence at s[i] (advancing i); a byte that does not start
// a valid sequence is returned as U+FFFD and skipped alone.
inline uint32_t next_code_point(std::string_view s, size_t& i) {
  auto b = static_cast<unsigned char>(s[i]);
  int len = b < 0x80 ? 1 : (b & 0xE0) == 0xC0 ? 2 : (b & 0xF0) == 0xE0 ? 3 : (b & 0xF8) == 0xF0 ? 4 : 0;
  if (len == 1) {
    i++;
    return b;
  }
  if (len == 0 || i + static_cast<size_t>(len) > s.size()) {
    i++;
    return 0xFFFD;
  }
  uint32_t c = b & (0x7F >> len);
  for (int k = 1; k < len; k++) {
    auto t = static_cast<unsigned char>(s[i + static_cast<size_t>(k)]);
    if ((t & 0xC0) != 0x80) {
      i++;
      return 0xFFFD;
    }
    c = (c << 6) | (t & 0x3F);
  }
  // Over-long forms, surrogates and values beyond Unicode are not characters.
  static constexpr uint32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
  if (c < kMin[len] || (c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) {
    i++;
    return 0xFFFD;
  }
  i += static_cast<size_t>(len);
  return c;
}

// Columns of a UTF-8 text.
inline int text_width(std::string_view s) {
  int w = 0;
  for (size_t i = 0; i < s.size();) w += char_width(next_code_point(s, i));
  return w;
}

// The text followed by spaces up to `columns` display columns (none when it is
// already as wide or wider).
inline std::string pad_to(std::string_view s, int columns) {
  std::string out(s);
  int w = text_width(s);
  if (w < columns) out.append(static_cast<size_t>(columns - w), ' ');
  return out;
}

}  // namespace tools
