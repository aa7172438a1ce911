// The stored font's glyph index (src/ui/font_index.bin, written by
// tools/fontgen/fontindex from font_data.bin and embedded as it was written):
// where each glyph begins in the glyph stream and the glyph of each code
// point, so that start-up reads neither the whole stream nor the whole table.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" const unsigned char ft_font_index[];
extern "C" const unsigned char ft_font_index_end[];

inline size_t ft_font_index_size() { return static_cast<size_t>(ft_font_index_end - ft_font_index); }

// Its layout (all little-endian): a header of five uint32 (kFontIndexMagic,
// kFontIndexVersion, the size of the font file it was made from, the glyph
// count, the number W of code points above 0xFFFF), the glyph starts (one
// uint32 per glyph, as font_index_stream gives them), the first glyph of
// each code point below 0x10000 (65536 uint16, 0 where the font has none),
// then W pairs of uint32 (code point, glyph) in ascending order.
inline constexpr uint32_t kFontIndexMagic = 0x58495446;  // "FTIX"
inline constexpr uint32_t kFontIndexVersion = 1;
inline constexpr size_t kFontIndexHeaderBytes = 20;
