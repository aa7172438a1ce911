// The stored font as the program embeds it: header, code-point table, glyph
// stream, coverage of GB2312 and where the artwork sits in its cells.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "ui/font_data.h"

namespace {

constexpr int kGlyphs = 7540;
constexpr int kAscii = 95;
constexpr int kSymbols = 682;
constexpr int kAsciiW = 18, kCjkW = 29, kH = 35;
constexpr size_t kHeaderBytes = 20;
constexpr size_t kTableBytes = 4u * kGlyphs;
constexpr size_t kPixels = 7616525;

uint32_t le32(const uint8_t* p) {
  return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
}

std::vector<uint8_t> read_file(const std::string& path) {
  std::vector<uint8_t> bytes;
  FILE* f = fopen(path.c_str(), "rb");
  if (!f) return bytes;
  uint8_t buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) bytes.insert(bytes.end(), buf, buf + n);
  fclose(f);
  return bytes;
}

struct Box {
  bool any = false;
  int top = 99, bottom = -1, left = 99, right = -1;
};

class FontData : public ::testing::Test {
 protected:
  void SetUp() override {
    file_ = read_file(std::string(FT_SOURCE_DIR) + "/src/ui/font_data.bin");
    ASSERT_GT(file_.size(), kHeaderBytes + kTableBytes) << "font_data.bin missing or short";
    for (int i = 0; i < kGlyphs; ++i) cps_.push_back(le32(&file_[kHeaderBytes + 4u * i]));
  }

  // Decodes the run-length stream into one 0/1 byte per pixel. Returns
  // false on a 0 byte before the end, a run of length 0 or a missing end.
  bool decode(std::vector<uint8_t>* pixels, std::string* why) const {
    pixels->clear();
    for (size_t i = kHeaderBytes + kTableBytes; i < file_.size(); ++i) {
      const uint8_t b = file_[i];
      if (b == 0) {
        if (i + 1 != file_.size()) *why = "bytes after the terminator";
        return i + 1 == file_.size();
      }
      if ((b & 0x7F) == 0) {
        *why = "run of length 0 at byte " + std::to_string(i);
        return false;
      }
      pixels->insert(pixels->end(), b & 0x7F, (b & 0x80) ? 1 : 0);
    }
    *why = "no terminating 0 byte";
    return false;
  }

  // Decodes and cuts the pixels into glyphs; fails the test when it can't.
  void glyphs() {
    std::vector<uint8_t> px;
    std::string why;
    ASSERT_TRUE(decode(&px, &why)) << why;
    ASSERT_EQ(px.size(), kPixels);
    size_t at = 0;
    for (int i = 0; i < kGlyphs; ++i) {
      const size_t n = static_cast<size_t>(width(i)) * kH;
      glyphs_.emplace_back(px.begin() + at, px.begin() + at + n);
      at += n;
    }
  }

  static int width(int glyph) { return glyph < kAscii ? kAsciiW : kCjkW; }

  int index_of(uint32_t cp) const {
    auto it = std::find(cps_.begin(), cps_.end(), cp);
    return it == cps_.end() ? -1 : static_cast<int>(it - cps_.begin());
  }

  Box box(int glyph) const {
    Box b;
    const int w = width(glyph);
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < w; ++x)
        if (glyphs_[glyph][static_cast<size_t>(y) * w + x]) {
          b.any = true;
          b.top = std::min(b.top, y), b.bottom = std::max(b.bottom, y);
          b.left = std::min(b.left, x), b.right = std::max(b.right, x);
        }
    return b;
  }

  std::vector<uint8_t> file_;
  std::vector<uint32_t> cps_;
  std::vector<std::vector<uint8_t>> glyphs_;
};

TEST_F(FontData, ProgramEmbedsTheFileByteForByte) {
  ASSERT_EQ(ft_font_data_size(), file_.size());
  EXPECT_EQ(memcmp(ft_font_data, file_.data(), file_.size()), 0);
}

TEST_F(FontData, HeaderAndCodePointTable) {
  const uint32_t header[] = {7540, 18, 35, 29, 35};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(le32(&file_[4u * i]), header[i]) << "header word " << i;

  for (int i = 0; i < kAscii; ++i) ASSERT_EQ(cps_[i], 32u + i) << i;
  const uint32_t first[] = {12288, 12289, 12290, 12539, 713};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(cps_[kAscii + i], first[i]) << i;

  std::vector<uint32_t> cjk(cps_.begin() + kAscii, cps_.end());
  std::sort(cjk.begin(), cjk.end());
  EXPECT_EQ(std::adjacent_find(cjk.begin(), cjk.end()), cjk.end()) << "a code point appears twice";

  // Landmarks of GB2312 order and of this mapping.
  struct Landmark {
    int index;
    uint32_t cp;
  } marks[] = {
      {kAscii + 3, 0x30FB},               // A1A4 katakana middle dot
      {kAscii + 9, 0x2015},               // A1AA horizontal bar
      {kAscii + kSymbols - 1, 0x254B},    // A9EF, the last symbol
      {kAscii + kSymbols, 0x554A},        // B0A1, the first hanzi
      {kAscii + kSymbols + 3754, 0x5EA7}, // D7F9, the last level-1 hanzi
      {kGlyphs - 1, 0x9F44},              // F7FE, the last hanzi
  };
  for (const auto& m : marks) EXPECT_EQ(cps_[m.index], m.cp) << "glyph " << m.index;
  EXPECT_GE(index_of(0x00E9), kAscii) << "e with acute is in GB2312";
  for (uint32_t absent : {0x00B7u, 0x2014u, 0x00E4u, 0x20ACu})
    EXPECT_EQ(index_of(absent), -1) << std::hex << absent;
}

TEST_F(FontData, StreamDecodesToExactlyAllGlyphs) {
  std::vector<uint8_t> px;
  std::string why;
  ASSERT_TRUE(decode(&px, &why)) << why;
  EXPECT_EQ(px.size(), kPixels);
  EXPECT_EQ(file_.back(), 0);
  // The run-length code is worth having: well under one byte per 7 pixels.
  EXPECT_LT(file_.size() - kHeaderBytes - kTableBytes, kPixels / 7);
}

// A gap in font coverage shows up as an empty glyph: only the two spaces
// (ASCII space, U+3000 ideographic space) may be empty.
TEST_F(FontData, EveryCharacterButTheSpacesHasInk) {
  ASSERT_NO_FATAL_FAILURE(glyphs());
  std::vector<uint32_t> empty;
  for (int i = 0; i < kGlyphs; ++i)
    if (!box(i).any) empty.push_back(cps_[i]);
  EXPECT_EQ(empty, (std::vector<uint32_t>{0x20, 0x3000}));
}

TEST_F(FontData, ArtworkSitsWhereTheCellsPutIt) {
  ASSERT_NO_FATAL_FAILURE(glyphs());
  // Capitals stand on the baseline under row 27 (Q's tail is the exception).
  int cap_bottom = 0, cap_top = kH;
  for (char c = 'A'; c <= 'Z'; ++c) {
    if (c == 'Q') continue;
    Box b = box(index_of(c));
    EXPECT_GE(b.top, 6) << c;
    EXPECT_LE(b.bottom, 27) << c;
    cap_bottom = std::max(cap_bottom, b.bottom);
    cap_top = std::min(cap_top, b.top);
  }
  EXPECT_EQ(cap_top, 6);
  EXPECT_EQ(cap_bottom, 27);
  Box h = box(index_of('H'));
  EXPECT_EQ(h.top, 6);
  EXPECT_EQ(h.bottom, 27);
  // Lower case: ascenders from row 5, x-height letters on the baseline,
  // descenders down to row 33 at most.
  for (char c = 'a'; c <= 'z'; ++c) {
    Box b = box(index_of(c));
    EXPECT_GE(b.top, 5) << c;
    EXPECT_LE(b.bottom, 33) << c;
  }
  EXPECT_EQ(box(index_of('x')).bottom, 27);
  EXPECT_GT(box(index_of('g')).bottom, 30);
  EXPECT_LE(box(index_of('b')).top, 6);

  // Hanzi: rows 5..31, columns 1..28 (column 0 stays the gap between
  // characters), with room for a handful of exceptions.
  Box zhong = box(index_of(0x4E2D));
  EXPECT_GE(zhong.top, 5);
  EXPECT_LE(zhong.bottom, 31);
  EXPECT_GE(zhong.left, 1);
  EXPECT_LE(zhong.right, 28);
  EXPECT_GT(zhong.bottom - zhong.top, 20) << "中 should fill most of its cell";
  int outside = 0;
  for (int i = kAscii + kSymbols; i < kGlyphs; ++i) {
    Box b = box(i);
    if (b.top < 5 || b.bottom > 31 || b.left < 1 || b.right > 28) ++outside;
  }
  EXPECT_LE(outside, 10) << "of 6763 hanzi";
}

// A fault that draws one shape for many characters (a wrong glyph lookup in
// the generator, the font's "missing" box) still has ink; it shows up as
// repeated bitmaps. Only letters that look alike across scripts (Greek A,
// Cyrillic A; Roman numeral I, Greek Iota) may share one.
TEST_F(FontData, DifferentCharactersHaveDifferentGlyphs) {
  ASSERT_NO_FATAL_FAILURE(glyphs());
  auto lookalike = [](uint32_t cp) { return (cp >= 0x0370 && cp < 0x0500) || (cp >= 0x2160 && cp <= 0x216B); };
  std::map<std::vector<uint8_t>, std::vector<uint32_t>> shapes;
  for (int i = 0; i < kGlyphs; ++i) shapes[glyphs_[i]].push_back(cps_[i]);
  for (const auto& [shape, users] : shapes) {
    if (users.size() < 2) continue;
    std::string list;
    for (uint32_t cp : users) {
      char name[16];
      snprintf(name, sizeof name, " U+%04X", cp);
      list += name;
    }
    EXPECT_TRUE(std::all_of(users.begin(), users.end(), lookalike)) << "one glyph for" << list;
  }
}

}  // namespace
