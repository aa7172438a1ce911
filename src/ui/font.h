// The built-in bitmap font as it lives in memory after start-up, and the
// pieces of its construction that the tests and benchmarks call directly.
// Application code uses graphics.h only.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ui/graphics.h"

// Cell sizes of the glyph stream: ASCII glyphs first, then the CJK glyphs.
inline constexpr int kFontAsciiWidth = 18;
inline constexpr int kFontCjkWidth = 29;
inline constexpr int kFontHeight = 35;
inline constexpr int kFontAscent = kFontHeight - 2;
inline constexpr size_t kFontAsciiPixels = size_t{kFontAsciiGlyphs} * kFontAsciiWidth * kFontHeight;
inline constexpr size_t kFontPixels =
    kFontAsciiPixels + size_t{kFontGlyphs - kFontAsciiGlyphs} * kFontCjkWidth * kFontHeight;
// Bytes past the last pixel that font_decode_stream may scribble on (and
// clears again before it returns).
inline constexpr size_t kFontDecodeSlack = 32;

// The decoded font. Glyph i occupies width[i] x height[i] bytes (0 or 255,
// row-major, stride = width) at glyph[i]; all glyphs lie back to back in one
// block in glyph order, so the stream's running pixel position is simply the
// byte offset in that block.
struct BitmapFont {
  GGLSurface glyph_template;  // version 32, format A_8
  uint32_t count;
  uint8_t* glyph[kFontGlyphs];
  uint8_t width[kFontGlyphs];
  uint8_t height[kFontGlyphs];
  uint32_t codepoint[kFontGlyphs];  // in stored (GB2312) order
  int ascent;
};

// Decodes a run-length glyph stream (bit 7 ink, bits 0-6 run length, a 0 byte
// ends it; at most len bytes are read) into pixels[0 .. total). Every pixel
// is written: runs as 0 or 255, pixels after the last run as 0. pixels must
// have total + kFontDecodeSlack writable bytes. Returns the number of pixels
// the stream described (clipped to total).
size_t font_decode_stream(const unsigned char* stream, size_t len, uint8_t* pixels, size_t total);

// The process-wide font, decoded on first use (graphics_init or a lookup).
// Never null; a font whose stored form is damaged has no code points and
// blank glyphs.
const BitmapFont* font_get(void);
