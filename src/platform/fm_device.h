// The FM receiver's device node and requests, as its driver defines them:
// shared by the FM test and the virtual phone's receiver.
//
// Every request passes a record of bytes, 16-bit values little-endian:
// power-up, tune and signal strength a 6-byte record with the frequency at
// bytes 4..5 (the strength comes back as a 32-bit value at bytes 0..3); the
// seek an 8-byte record with the start frequency at bytes 6..7, where the
// station found comes back; power-down a 32-bit type.
#pragma once

#include <sys/ioctl.h>

inline constexpr const char* kFmDevice = "/dev/fm";

// The receiver's requests: read-write, type 0xF5, argument size 4.
inline constexpr unsigned long kFmPowerUp = _IOWR(0xF5, 0, int);
inline constexpr unsigned long kFmPowerDown = _IOWR(0xF5, 1, int);
inline constexpr unsigned long kFmTune = _IOWR(0xF5, 2, int);
inline constexpr unsigned long kFmSeek = _IOWR(0xF5, 3, int);
inline constexpr unsigned long kFmGetRssi = _IOWR(0xF5, 7, int);
static_assert(kFmPowerUp == 0xC004F500 && kFmSeek == 0xC004F503 && kFmGetRssi == 0xC004F507);

// Frequencies are in units of 100 kHz: the seek starts at 87.5 MHz.
inline constexpr int kFmSeekStart = 875;
