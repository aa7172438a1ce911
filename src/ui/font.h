// The built-in bitmap font as it lives in memory, and the pieces of its
// construction that the tests and benchmarks call directly. Application code
// uses graphics.h only.
#pragma once

#include <atomic>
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

// Pixel position of glyph i's first pixel in the glyph stream.
inline constexpr size_t font_glyph_offset(int i) {
  return i < kFontAsciiGlyphs ? size_t(i) * kFontAsciiWidth * kFontHeight
                              : kFontAsciiPixels + size_t(i - kFontAsciiGlyphs) * kFontCjkWidth *
                                                       kFontHeight;
}

// Where a glyph's pixels begin in a run-length stream: the byte of the run
// that holds its first pixel (bits 7-31) and how many pixels of that run
// belong to the glyphs before it (bits 0-6). kFontPastEnd: the stream ends
// before the glyph begins, so the glyph is blank.
using FontStreamStart = uint32_t;
inline constexpr FontStreamStart kFontPastEnd = UINT32_MAX;

// The font. The metrics and code points are read at start-up, the glyph
// starts taken from the embedded index (font_index.h); a glyph's
// bitmap is decoded from the stream the first time it is drawn (or asked for
// with font_glyph), so the memory taken is that of the glyphs in use.
struct BitmapFont {
  GGLSurface glyph_template;  // version 32, format A_8
  uint32_t count;
  uint8_t width[kFontGlyphs];
  uint8_t height[kFontGlyphs];
  uint32_t codepoint[kFontGlyphs];  // in stored (GB2312) order
  int ascent;
  FontStreamStart start[kFontGlyphs];
  // width x height bytes (0 or 255, row-major, stride = width); nullptr
  // until decoded. Set once, never freed.
  std::atomic<const uint8_t*> glyph[kFontGlyphs];
};

// Decodes a whole run-length glyph stream (bit 7 ink, bits 0-6 run length, a
// 0 byte ends it; at most len bytes are read) into pixels[0 .. total). Every
// pixel is written: runs as 0 or 255, pixels after the last run as 0. pixels
// must have total + kFontDecodeSlack writable bytes. Returns the number of
// pixels the stream described (clipped to total).
size_t font_decode_stream(const unsigned char* stream, size_t len, uint8_t* pixels, size_t total);

// One pass over a stream: where each of the font's glyphs begins in it.
void font_index_stream(const unsigned char* stream, size_t len, FontStreamStart start[kFontGlyphs]);

// Decodes the `count` pixels that begin at `start` (from font_index_stream)
// into pixels, exactly as font_decode_stream would give them.
void font_decode_glyph(const unsigned char* stream, size_t len, FontStreamStart start,
                       uint8_t* pixels, size_t count);

// The process-wide font, set up on first use (graphics_init or a lookup).
// Never null; a font whose stored form is damaged has no code points and
// blank glyphs.
const BitmapFont* font_get(void);

// The bitmap of glyph `index` (0 .. kFontGlyphs - 1), decoded now if it was
// not yet; nullptr for an index outside the font. Safe from any thread.
const uint8_t* font_glyph(int index);

// Bytes of glyph bitmaps decoded so far.
size_t font_glyph_memory(void);

// One step of laying text out: passes over the control bytes at *text (they
// take no room), then reads one character and moves *text past it. Returns
// its glyph index (0, the space glyph, for a code point the font lacks and
// for a malformed sequence, whose bytes up to the one that broke it are
// passed over), or -1 where the text ends, also inside a character. The
// font must be set up (font_get) first.
int font_next_glyph(const unsigned char** text);

// Sets the font up: in the caller when the embedded glyph index belongs to
// the font (only the code points are read); otherwise, as the index then has
// to be built from the whole glyph stream, on a thread of its own beside the
// caller's next steps (in the caller when no thread can be had), and the
// first lookup or glyph asked for waits until it is done.
void font_prepare_beside(void);
