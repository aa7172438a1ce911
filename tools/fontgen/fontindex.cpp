// fontindex: writes the glyph index of the stored font (src/ui/font_index.bin)
// from the stored font itself (src/ui/font_data.bin), so that the program
// finds its glyphs without reading the whole glyph stream at start-up.
//
//   header      five uint32 LE: "FTIX" (0x58495446), 1 (the format), the
//               font file's size in bytes, the glyph count, the wide count W
//   starts      count uint32 LE: where glyph i begins in the glyph stream,
//               (byte of its first run << 7) | (pixels of that run before
//               it), or 0xFFFFFFFF when the stream ends before it
//   BMP index   65536 uint16 LE: the first glyph of each code point below
//               0x10000 (0, the space glyph, where the font has none)
//   wide index  W pairs of uint32 LE (code point, glyph), code points above
//               0xFFFF in ascending order, the first glyph of each
//
// Usage: fontindex FONT_DATA INDEX_OUT
//
// Run it again whenever fontgen has written a new font_data.bin; the unit
// tests fail while the two files do not belong together.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <vector>

namespace {

constexpr uint32_t kMagic = 0x58495446;  // "FTIX"
constexpr uint32_t kVersion = 1;
constexpr uint32_t kGlyphs = 7540, kAscii = 95;
constexpr uint32_t kAsciiW = 18, kCjkW = 29, kH = 35;
constexpr size_t kHeaderBytes = 20;

uint32_t le32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }
void put32(std::vector<uint8_t>* out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out->push_back(static_cast<uint8_t>(v >> (8 * i)));
}
void put16(std::vector<uint8_t>* out, uint16_t v) {
  out->push_back(static_cast<uint8_t>(v));
  out->push_back(static_cast<uint8_t>(v >> 8));
}

bool read_file(const char* path, std::vector<uint8_t>* bytes) {
  FILE* f = fopen(path, "rb");
  if (f == nullptr) return false;
  uint8_t buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) bytes->insert(bytes->end(), buf, buf + n);
  const bool ok = ferror(f) == 0;
  fclose(f);
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: fontindex FONT_DATA INDEX_OUT\n");
    return 2;
  }
  std::vector<uint8_t> data;
  if (!read_file(argv[1], &data)) {
    perror(argv[1]);
    return 1;
  }
  const size_t table_end = kHeaderBytes + 4 * size_t{kGlyphs};
  if (data.size() <= table_end || le32(&data[0]) != kGlyphs || le32(&data[4]) != kAsciiW ||
      le32(&data[8]) != kH || le32(&data[12]) != kCjkW || le32(&data[16]) != kH) {
    fprintf(stderr, "fontindex: %s is no stored font of %u glyphs\n", argv[1], kGlyphs);
    return 1;
  }

  // Where each glyph begins: walk the runs, counting pixels.
  std::vector<uint32_t> start(kGlyphs, UINT32_MAX);
  uint32_t next = 0;
  uint64_t next_at = 0, p = 0;
  auto offset_of = [](uint32_t i) -> uint64_t {
    return i < kAscii ? uint64_t{i} * kAsciiW * kH
                      : uint64_t{kAscii} * kAsciiW * kH + uint64_t{i - kAscii} * kCjkW * kH;
  };
  for (size_t i = table_end; i < data.size() && next < kGlyphs && data[i] != 0; ++i) {
    const uint64_t end = p + (data[i] & 0x7F);
    while (next < kGlyphs && next_at < end) {
      start[next] = static_cast<uint32_t>((i - table_end) << 7 | (next_at - p));
      next_at = offset_of(++next);
    }
    p = end;
  }

  // The first glyph of each code point.
  std::vector<uint16_t> bmp(0x10000, 0);
  std::vector<bool> seen(0x10000, false);
  std::map<uint32_t, uint32_t> wide;
  for (uint32_t i = 0; i < kGlyphs; ++i) {
    const uint32_t cp = le32(&data[kHeaderBytes + 4 * size_t{i}]);
    if (cp < 0x10000) {
      if (!seen[cp]) bmp[cp] = static_cast<uint16_t>(i);
      seen[cp] = true;
    } else {
      wide.emplace(cp, i);
    }
  }

  std::vector<uint8_t> out;
  put32(&out, kMagic);
  put32(&out, kVersion);
  put32(&out, static_cast<uint32_t>(data.size()));
  put32(&out, kGlyphs);
  put32(&out, static_cast<uint32_t>(wide.size()));
  for (uint32_t s : start) put32(&out, s);
  for (uint16_t g : bmp) put16(&out, g);
  for (const auto& [cp, glyph] : wide) {
    put32(&out, cp);
    put32(&out, glyph);
  }
  FILE* f = fopen(argv[2], "wb");
  if (f == nullptr || fwrite(out.data(), 1, out.size(), f) != out.size() || fclose(f) != 0) {
    perror(argv[2]);
    return 1;
  }
  printf("fontindex: %s: %zu bytes, %u glyphs, %zu above the BMP\n", argv[2], out.size(), kGlyphs,
         wide.size());
  return 0;
}
