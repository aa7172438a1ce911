// Block-device sizes as the storage tests read and show them: sysfs gives a
// size in 512-byte sectors.
#pragma once

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>

// The sector count of a size attribute's text, read with strtoul in automatic
// base (decimal, "0x" hexadecimal, leading-zero octal), as the kernel's text
// is read. True only for a whole number of sectors above 0 followed by
// nothing but blanks or the line end: "0", "-1", "12abc", an out-of-range
// number or text that is no number is a size that could not be read (errno
// ERANGE or EINVAL then).
inline bool sectors_from_text(const char* text, unsigned long* sectors) {
  const char* p = text;
  while (isspace(static_cast<unsigned char>(*p))) p++;
  char* end = nullptr;
  errno = 0;
  unsigned long value = strtoul(p, &end, 0);
  if (errno == ERANGE) return false;
  errno = EINVAL;                           // what a refused text is
  if (*p == '-' || end == p) return false;  // strtoul would take "-1" as the largest count
  while (isspace(static_cast<unsigned char>(*end))) end++;
  if (*end != '\0' || value == 0) return false;
  errno = 0;
  *sectors = value;
  return true;
}

// Mebibytes of a sector count, truncated (sectors / 2048).
inline long sectors_to_mb(unsigned long sectors) { return static_cast<long>(sectors >> 11); }

// Gibibytes in single precision, computed in the program's order: bytes in
// KiB (sectors * 0.5), then MiB, then GiB.
inline float sectors_to_gb(unsigned long sectors) {
  float size = static_cast<float>(sectors) * 0.5f;
  size *= 1.0f / 1024;
  size *= 1.0f / 1024;
  return size;
}

// The text read, for a log line: without its line end.
inline void trim_line_end(char* text) {
  size_t n = strlen(text);
  while (n > 0 && (text[n - 1] == '\n' || text[n - 1] == '\r')) text[--n] = '\0';
}
