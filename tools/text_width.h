// Display width of UTF-8 text on a terminal: East Asian wide and fullwidth
// characters (the Chinese titles) take two columns, combining marks none,
// everything else one. The widths are libutf8proc's (Unicode's East Asian
// Width property), so that the columns do not depend on the locale the tools
// run under.
#pragma once

#include <utf8proc.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tools {

// Columns of one code point: controls none, otherwise what Unicode gives it
// (a character unknown to the library one).
inline int char_width(uint32_t c) {
  if (c < 0x20 || (c >= 0x7F && c < 0xA0)) return 0;
  if (c > 0x10FFFF) return 1;
  auto cp = static_cast<utf8proc_int32_t>(c);
  if (utf8proc_category(cp) == UTF8PROC_CATEGORY_CN) return 1;
  return utf8proc_charwidth(cp);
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
