// UTF-8 decoding, glyph lookup and text drawing.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "graphics_fixture.h"
#include "ui/font.h"
#include "ui/font_data.h"
#include "ui/font_index.h"

namespace {

struct DecodeCase {
  const char* name;
  std::vector<unsigned char> bytes;
  int n;  // bytes available (-1: all of them)
  int result;
  uint32_t codepoint;  // checked when result > 0
};

TEST(Utf8Decode, Cases) {
  const DecodeCase cases[] = {
      {"ascii", {'A'}, -1, 1, 'A'},
      {"del", {0x7F}, -1, 1, 0x7F},
      {"two bytes", {0xC3, 0xA9}, -1, 2, 0xE9},
      {"three bytes", {0xE2, 0x82, 0xAC}, -1, 3, 0x20AC},
      {"four bytes", {0xF0, 0x9F, 0x98, 0x80}, -1, 4, 0x1F600},
      {"five bytes", {0xF8, 0x88, 0x80, 0x80, 0x80}, -1, 5, 0x200000},
      {"six bytes", {0xFC, 0x84, 0x80, 0x80, 0x80, 0x80}, -1, 6, 0x4000000},
      {"largest six", {0xFD, 0xBF, 0xBF, 0xBF, 0xBF, 0xBF}, -1, 6, 0x7FFFFFFF},
      {"only the first of more", {'A', 'B'}, -1, 1, 'A'},
      {"overlong two", {0xC0, 0x80}, -1, -2, 0},
      {"overlong three", {0xE0, 0x80, 0x80}, -1, -3, 0},
      {"overlong four", {0xF0, 0x80, 0x80, 0x80}, -1, -4, 0},
      {"lone continuation", {0x80, 'A'}, -1, -1, 0},
      {"lead then ascii", {0xC3, 'A'}, -1, -1, 0},
      {"broken third byte", {0xE4, 0xB8, 'A'}, -1, -2, 0},
      {"fe never matches", {0xFE, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80}, -1, -6, 0},
      {"ff never matches", {0xFF, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80}, -1, -6, 0},
      {"cut after lead", {0xE4}, -1, 0, 0},
      {"cut after two of three", {0xE4, 0xB8}, -1, 0, 0},
      {"length limits the read", {0xE4, 0xB8, 0xAD}, 2, 0, 0},
      {"nothing available", {'A'}, 0, 0, 0},
  };
  for (const auto& c : cases) {
    uint32_t cp = 0xDEADBEEF;
    int n = c.n < 0 ? static_cast<int>(c.bytes.size()) : c.n;
    EXPECT_EQ(utf8_decode(&cp, c.bytes.data(), n), c.result) << c.name;
    if (c.result > 0) {
      EXPECT_EQ(cp, c.codepoint) << c.name;
    }
  }
}

// The stored code-point table, read straight from the embedded font data.
std::vector<uint32_t> stored_table() {
  std::vector<uint32_t> t(kFontGlyphs);
  const unsigned char* p = ft_font_data + sizeof(FontHeader);
  for (int i = 0; i < kFontGlyphs; ++i, p += 4)
    t[i] = uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
  return t;
}

int linear_scan(const std::vector<uint32_t>& table, uint32_t cp) {
  for (size_t i = 0; i < table.size(); ++i)
    if (table[i] == cp) return static_cast<int>(i);
  return 0;
}

TEST(FontGlyphIndex, AgreesWithLinearScanOfTheStoredTable) {
  const std::vector<uint32_t> table = stored_table();
  ASSERT_EQ(table[0], 32u);
  ASSERT_EQ(table[94], 126u);
  // Every entry of the table, then every other code point of the BMP and a
  // few beyond it.
  for (int i = 0; i < kFontGlyphs; ++i)
    ASSERT_EQ(font_glyph_index(utf8(table[i]).c_str()), linear_scan(table, table[i])) << i;
  for (uint32_t cp = 1; cp < 0x10000; ++cp)
    ASSERT_EQ(font_glyph_index(utf8(cp).c_str()), linear_scan(table, cp)) << cp;
  for (uint32_t cp : {0x10000u, 0x1F600u, 0x10FFFFu})
    EXPECT_EQ(font_glyph_index(utf8(cp).c_str()), 0) << cp;
  // Only the first character counts; rejected or cut characters give 0.
  EXPECT_EQ(font_glyph_index("AB"), linear_scan(table, 'A'));
  EXPECT_EQ(font_glyph_index("\xC0\x80"), 0);
  EXPECT_EQ(font_glyph_index("\xE4"), 0);
  EXPECT_EQ(font_glyph_index(""), 0);
  EXPECT_EQ(font_glyph_index(nullptr), 0);
  // The font's own copy keeps the stored order.
  const BitmapFont* f = font_get();
  for (int i = 0; i < kFontGlyphs; ++i) ASSERT_EQ(f->codepoint[i], table[i]) << i;
}

TEST(FontGlyphIndex, MappingOfTheTwoSpecialSymbols) {
  // GB2312 0xA1A4 and 0xA1AA are taken as U+30FB and U+2015, so U+00B7 and
  // U+2014 are not in the font.
  EXPECT_EQ(font_glyph_index("\xE3\x83\xBB"), 95 + 3);
  EXPECT_EQ(font_glyph_index("\xE2\x80\x95"), 95 + 9);
  EXPECT_EQ(font_glyph_index("\xC2\xB7"), 0);
}

TEST(FontDecode, MatchesPlainRunDecoder) {
  // Random streams against a pixel-by-pixel decoder; runs cross the end of
  // the buffer, zero-length runs occur, and the tail after the stream is 0.
  uint32_t seed = 12345;
  auto rnd = [&] { return seed = seed * 1103515245u + 12345u, seed >> 8; };
  for (int round = 0; round < 50; ++round) {
    const size_t total = 1 + rnd() % 3000;
    std::vector<unsigned char> stream(rnd() % 80);
    for (auto& b : stream) b = static_cast<unsigned char>(rnd() % 256);
    if (round % 3 == 0 && !stream.empty()) stream[stream.size() / 2] = 0;
    std::vector<uint8_t> want(total, 0);
    size_t p = 0;
    for (unsigned char b : stream) {
      if (b == 0) break;
      for (unsigned k = 0; k < (b & 0x7Fu) && p < total; ++k) want[p++] = (b & 0x80) ? 255 : 0;
    }
    std::vector<uint8_t> got(total + kFontDecodeSlack, 0x5A);
    EXPECT_EQ(font_decode_stream(stream.data(), stream.size(), got.data(), total), p);
    got.resize(total);
    ASSERT_EQ(got, want) << "round " << round;
  }
}

// Every glyph decoded on its own from the index of a stream equals its part
// of the whole stream's decode.
void expect_glyphs_match_whole_decode(const std::vector<unsigned char>& stream, size_t len,
                                      const char* name) {
  std::vector<uint8_t> whole(kFontPixels + kFontDecodeSlack);
  const size_t described = font_decode_stream(stream.data(), len, whole.data(), kFontPixels);
  std::vector<FontStreamStart> start(kFontGlyphs);
  font_index_stream(stream.data(), len, start.data());
  std::vector<uint8_t> glyph(kFontCjkWidth * kFontHeight);
  for (int i = 0; i < kFontGlyphs; ++i) {
    const size_t at = font_glyph_offset(i);
    const size_t n = i < kFontAsciiGlyphs ? kFontAsciiWidth * kFontHeight : kFontCjkWidth * kFontHeight;
    // A glyph is past the end exactly when the stream stops before it begins.
    ASSERT_EQ(start[i] == kFontPastEnd, described <= at) << name << " glyph " << i;
    memset(glyph.data(), 0x5A, glyph.size());
    font_decode_glyph(stream.data(), len, start[i], glyph.data(), n);
    ASSERT_EQ(memcmp(glyph.data(), whole.data() + at, n), 0) << name << " glyph " << i;
  }
}

TEST(FontDecode, GlyphByGlyphMatchesTheWholeStream) {
  uint32_t seed = 777;
  auto rnd = [&] { return seed = seed * 1103515245u + 12345u, seed >> 8; };
  // Runs of every length, zero-length ones included, crossing glyph and row
  // boundaries, over more pixels than the glyphs hold.
  std::vector<unsigned char> stream;
  for (size_t p = 0; p < kFontPixels + 500;) {
    unsigned char b = static_cast<unsigned char>(rnd() % 256);
    if (b == 0) b = 0x80;  // a zero-length ink run; 0 would end the stream
    stream.push_back(b);
    p += b & 0x7F;
  }
  stream.push_back(0);
  expect_glyphs_match_whole_decode(stream, stream.size(), "full");
  // Ended early by a 0 byte, and cut short by the length.
  std::vector<unsigned char> ended = stream;
  ended[ended.size() / 2] = 0;
  expect_glyphs_match_whole_decode(ended, ended.size(), "0 byte halfway");
  expect_glyphs_match_whole_decode(stream, stream.size() / 3, "length a third");
  expect_glyphs_match_whole_decode(stream, 0, "empty");
}

TEST(FontGlyph, EveryBuiltInGlyphAsTheWholeStreamDecodesIt) {
  const size_t table_end = sizeof(FontHeader) + 4 * size_t{kFontGlyphs};
  std::vector<uint8_t> whole(kFontPixels + kFontDecodeSlack);
  ASSERT_EQ(font_decode_stream(ft_font_data + table_end, ft_font_data_size() - table_end,
                               whole.data(), kFontPixels),
            kFontPixels);
  const BitmapFont* f = font_get();
  for (int i = 0; i < kFontGlyphs; ++i) {
    const uint8_t* bits = font_glyph(i);
    ASSERT_NE(bits, nullptr);
    ASSERT_EQ(memcmp(bits, whole.data() + font_glyph_offset(i), size_t{f->width[i]} * f->height[i]), 0)
        << "glyph " << i;
  }
  EXPECT_EQ(font_glyph(-1), nullptr);
  EXPECT_EQ(font_glyph(kFontGlyphs), nullptr);
}

TEST(FontIndex, TheEmbeddedIndexIsTheOneTheFontGives) {
  // The index is made from font_data.bin by tools/fontgen/fontindex; after a
  // new font_data.bin it has to be made again, or this fails (the program
  // would then build its own at start-up, as it did before there was one).
  ASSERT_GE(ft_font_index_size(), kFontIndexHeaderBytes);
  auto le32 = [](const unsigned char* p) {
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
  };
  EXPECT_EQ(le32(ft_font_index), kFontIndexMagic);
  EXPECT_EQ(le32(ft_font_index + 8), ft_font_data_size()) << "font_index.bin was made from another font";
  const size_t table_end = sizeof(FontHeader) + 4 * size_t{kFontGlyphs};
  std::vector<FontStreamStart> start(kFontGlyphs);
  font_index_stream(ft_font_data + table_end, ft_font_data_size() - table_end, start.data());
  const BitmapFont* f = font_get();
  for (int i = 0; i < kFontGlyphs; ++i) ASSERT_EQ(f->start[i], start[i]) << "glyph " << i;
  // Its lookup is checked against the stored table by
  // FontGlyphIndex.AgreesWithLinearScanOfTheStoredTable.
}

TEST(FontGlyph, ConcurrentFirstUseDecodesEachGlyphOnce) {
  // Several threads ask for the same glyphs at once (drawing takes no lock):
  // all get the same bitmap, and each glyph's memory is taken once.
  std::vector<const uint8_t*> seen[6];
  std::vector<std::thread> threads;
  for (auto& out : seen)
    threads.emplace_back([&out] {
      for (int i = 500; i < 700; ++i) out.push_back(font_glyph(i));
    });
  for (auto& t : threads) t.join();
  for (const auto& out : seen) EXPECT_EQ(out, seen[0]);
  EXPECT_EQ(font_glyph_memory(), size_t{200} * kFontCjkWidth * kFontHeight);
}

TEST(FontSize, BuiltInFont) {
  int cw = 0, ch = 0, ew = 0, eh = 0;
  get_font_size(&cw, &ch, &ew, &eh);
  EXPECT_EQ(cw, 29);
  EXPECT_EQ(ch, 35);
  EXPECT_EQ(ew, 18);
  EXPECT_EQ(eh, 35);
}

class TextTest : public GraphicsTest {
 protected:
  // Checks the cell of glyph `index` with its top left at (left, top): ink
  // pixels exactly `ink`, the others still `bg` (cell parts off screen are
  // skipped).
  void expect_glyph(int index, int left, int top, Rgba ink, Rgba bg) {
    const BitmapFont* f = font_get();
    for (int j = 0; j < f->height[index]; ++j)
      for (int i = 0; i < f->width[index]; ++i) {
        int x = left + i, y = top + j;
        if (x < 0 || y < 0 || x >= screen_width() || y >= screen_height()) continue;
        bool on = font_glyph(index)[j * f->width[index] + i] != 0;
        ASSERT_EQ(px(x, y), on ? ink : bg) << "glyph " << index << " pixel " << i << "," << j;
      }
  }
  static int ink_count(const BitmapFont* f, int index) {
    int n = 0;
    for (int k = 0; k < f->width[index] * f->height[index]; ++k) n += font_glyph(index)[k] != 0;
    return n;
  }
};

TEST_F(TextTest, GlyphPixelsAreExactlyTheColourWhateverItsAlpha) {
  start(200, 120, 32);
  paint(10, 20, 30);
  set_color(200, 100, 50, 0);  // the colour's own alpha plays no part in text
  const int index = font_glyph_index("\xE4\xB8\xAD");  // U+4E2D
  ASSERT_GT(index, 94);
  EXPECT_EQ(draw_text(5, 50, "\xE4\xB8\xAD"), 5 + 29);
  expect_glyph(index, 5, 50 - 33, {200, 100, 50, 255}, {10, 20, 30, 255});
}

TEST_F(TextTest, GlyphsOn16BitBuffer) {
  start(200, 120, 16);
  paint(0, 0, 255);
  set_color(255, 255, 255, 255);
  EXPECT_EQ(draw_text(3, 40, "Ag"), 3 + 36);
  expect_glyph(font_glyph_index("A"), 3, 7, {31, 63, 31, 255}, {0, 0, 31, 255});
  expect_glyph(font_glyph_index("g"), 21, 7, {31, 63, 31, 255}, {0, 0, 31, 255});
}

TEST_F(TextTest, ClippedAtEveryEdge) {
  start(64, 48, 32);
  paint(0, 0, 0);
  set_color(255, 255, 255, 255);
  const int w = font_glyph_index("W");
  // Left, top, right and bottom edges, and wholly outside.
  EXPECT_EQ(draw_text(-10, 20, "W"), 8);
  expect_glyph(w, -10, -13, {255, 255, 255, 255}, {0, 0, 0, 255});
  draw_text(55, 70, "W");
  expect_glyph(w, 55, 37, {255, 255, 255, 255}, {0, 0, 0, 255});
  std::vector<uint8_t> before = snapshot();
  EXPECT_EQ(draw_text(-1000, 20, "W"), -982);
  draw_text(1000, 20, "W");
  draw_text(0, -100, "W");
  draw_text(0, 1000, "W");
  EXPECT_EQ(snapshot(), before);
}

TEST_F(TextTest, AdvancesAndSpecialBytes) {
  start(720, 200, 32);
  struct Case {
    const char* name;
    const char* text;
    int advance;
    bool ink;
  };
  const Case cases[] = {
      {"empty", "", 0, false},
      {"tab takes no room", "A\tB", 36, true},
      {"a-umlaut is not in the font", "\xC3\xA4", 18, false},
      {"euro is not in the font", "\xE2\x82\xAC", 18, false},
      {"middle dot is not in the font", "\xC2\xB7", 18, false},
      {"e-acute has its own glyph", "\xC3\xA9", 29, true},
      {"cut character ends the text", "A\xE4", 18, true},
      {"cut after two bytes", "AB\xE4\xB8", 36, true},
      // Malformed sequences show as one space each and the text goes on.
      {"lone continuation at the end", "\x80", 0, false},
      {"continuation then letter", "\x80" "A", 36, true},
      {"overlong then letter", "\xC0\x80" "B", 36, true},
      {"lead then letter", "\xC3" "A", 36, true},
      // 0xFE fails every row: six bytes are passed over, the last 0x80 is cut.
      {"seven bytes that never decode", "\xFE\x80\x80\x80\x80\x80\x80", 18, false},
  };
  for (const auto& c : cases) {
    paint(0, 0, 0);
    set_color(255, 255, 255, 255);
    std::vector<uint8_t> black = snapshot();
    EXPECT_EQ(draw_text(100, 60, c.text), 100 + c.advance) << c.name;
    EXPECT_EQ(snapshot() != black, c.ink) << c.name;
  }
  // The tab draws the same picture as the two letters side by side.
  paint(0, 0, 0);
  set_color(255, 255, 255, 255);
  draw_text(0, 60, "AB");
  std::vector<uint8_t> ab = snapshot();
  paint(0, 0, 0);
  set_color(255, 255, 255, 255);
  draw_text(0, 60, "A\tB");
  EXPECT_EQ(snapshot(), ab);
  // A rejected byte before a letter leaves the letter one space further on.
  paint(0, 0, 0);
  set_color(255, 255, 255, 255);
  draw_text(100, 60, "\x80" "A");
  expect_glyph(font_glyph_index("A"), 118, 27, {255, 255, 255, 255}, {0, 0, 0, 255});
}

TEST_F(TextTest, GlyphWidthsFollowTheIndex) {
  const BitmapFont* f = font_get();
  EXPECT_EQ(f->width[94], 18);
  EXPECT_EQ(f->width[95], 29);
  EXPECT_EQ(f->width[kFontGlyphs - 1], 29);
  EXPECT_EQ(f->ascent, 33);
  EXPECT_EQ(ink_count(f, 0), 0);  // the space glyph is blank
  EXPECT_GT(ink_count(f, font_glyph_index("\xC3\xA9")), 0);
}

TEST_F(TextTest, GlyphsAreDecodedWhenFirstDrawn) {
  start(200, 120, 32);
  paint(0, 0, 0);
  EXPECT_EQ(font_glyph_memory(), 0u);
  set_color(255, 255, 255, 255);
  draw_text(0, 50, "\xE4\xB8\xAD" "A");  // U+4E2D and A
  const size_t two = size_t{kFontCjkWidth + kFontAsciiWidth} * kFontHeight;
  EXPECT_EQ(font_glyph_memory(), two);
  // Drawn again, or wholly off the screen: nothing more is decoded.
  draw_text(50, 50, "A\xE4\xB8\xAD");
  draw_text(0, 1000, "B");
  draw_text(-100, 50, "C");
  EXPECT_EQ(font_glyph_memory(), two);
  // Measuring without a screen decodes nothing either.
  graphics_close();
  EXPECT_EQ(draw_text(0, 50, "XYZ"), 54);
  EXPECT_EQ(font_glyph_memory(), two);
}

TEST_F(TextTest, DrawTextWithoutFramebufferDrawsNothingButMeasures) {
  install({});
  EXPECT_EQ(graphics_init(), -1);
  EXPECT_EQ(draw_text(7, 40, "A\xE4\xB8\xAD"), 7 + 18 + 29);
  EXPECT_EQ(draw_text(7, 40, nullptr), 7);
}

}  // namespace
