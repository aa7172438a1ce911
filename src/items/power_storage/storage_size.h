// Block-device sizes as the storage tests read and show them: sysfs gives a
// size in 512-byte sectors.
#pragma once

#include <cstdlib>

// The sector count of a size attribute's text: strtoul in automatic base
// (decimal, "0x" hexadecimal, leading-zero octal), as the kernel's text is
// read; 0 for text that is no number.
inline unsigned long sectors_from_text(const char* text) { return strtoul(text, nullptr, 0); }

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
