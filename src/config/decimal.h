// Numbers in the configuration and virtual-key files.
#pragma once

#include <cctype>
#include <cstddef>

// atoi over the first n characters: leading white space, a sign, digits.
// Accumulates modulo 2^32, so that over-long numbers stay defined; for the
// numbers of up to 9 digits these files hold this is exactly atoi.
inline unsigned decimal_value(const char* s, size_t n) {
  size_t i = 0;
  while (i < n && isspace(static_cast<unsigned char>(s[i]))) i++;
  bool negative = false;
  if (i < n && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  unsigned v = 0;
  for (; i < n && isdigit(static_cast<unsigned char>(s[i])); i++)
    v = v * 10u + static_cast<unsigned>(s[i] - '0');
  return negative ? 0u - v : v;
}
