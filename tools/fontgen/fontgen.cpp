// fontgen: renders the program's built-in bitmap font and writes it in the
// stored form the program embeds (src/ui/font_data.bin):
//
//   FontHeader   five uint32 LE: 7540, 18, 35, 29, 35
//   code points  7540 uint32 LE: ASCII 32..126, then GB2312 in GB2312 order
//   glyph stream one byte per run (bit 7 = ink, bits 0..6 = length 1..127)
//                over all glyphs back to back, ended by one 0 byte
//
// Glyphs are one-bit, rendered without anti-aliasing. ASCII and the Latin,
// Greek, Cyrillic and box-drawing symbols come from DejaVu Sans / DejaVu Sans
// Mono, hanzi, kana and the CJK symbols from Droid Sans Fallback. The few
// GB2312 symbols neither font has are composed from DejaVu glyphs.
//
// Usage: fontgen --out FILE [--preview PNG] [--sheet PNG]
//                [--droid TTF] [--sans TTF] [--mono TTF]
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H

#include <iconv.h>
#include <png.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// ---- the stored geometry ----
constexpr int kGlyphs = 7540;
constexpr int kAscii = 95;
constexpr int kSymbols = 682;
constexpr int kHanzi = 6763;
constexpr int kAsciiW = 18, kAsciiH = 35;
constexpr int kCjkW = 29, kCjkH = 35;
constexpr long kTotalPixels = 95L * kAsciiW * kAsciiH + 7445L * kCjkW * kCjkH;  // 7,616,525

// ---- placement of the artwork in the cells ----
// DejaVu Sans Mono at 30 px has an 18-pixel advance and 22-pixel capitals:
// capitals on rows 6..27, ascenders from row 5, descenders down to row 33.
constexpr int kAsciiPx = 30;
constexpr int kLatinBaseline = 28;  // first row below the baseline
// Droid Sans Fallback's ideographs fill about 0.91 em: at 29 px with the em
// box on columns 0..28 and the baseline under row 28 they land on rows 5..31
// and columns 1..28, leaving column 0 as the gap to the previous character.
constexpr int kHanziPx = 29;
constexpr int kHanziBaseline = 29;
// The font carries no hinting of its own; the auto-hinter snaps its strokes
// to whole pixels, which keeps parallel strokes of a hanzi equally thick.
constexpr FT_Int32 kDroidLoad = FT_LOAD_TARGET_MONO | FT_LOAD_FORCE_AUTOHINT;
// Latin, Greek and Cyrillic symbols in the wide cells keep the ASCII size so
// that mixed text looks even; anything wider shrinks until it fits.
constexpr int kWideLatinPx = 30;

const char* kDefaultDroid = "/usr/share/fonts/truetype/droid/DroidSansFallbackFull.ttf";
const char* kDefaultSans = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
const char* kDefaultMono = "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf";

// Where the GB2312 mapping used by the program differs from what a given
// iconv may produce. The table is checked against these in any case.
struct Override {
  uint16_t code;
  uint32_t cp;
};
constexpr Override kOverrides[] = {
    {0xA1A4, 0x30FB},  // katakana middle dot, not U+00B7
    {0xA1AA, 0x2015},  // horizontal bar, not U+2014
};

struct Cell {
  int w = 0, h = 0;
  std::vector<uint8_t> px;  // 0 or 1, row-major
  void reset(int width, int height) {
    w = width;
    h = height;
    px.assign(static_cast<size_t>(w) * h, 0);
  }
};

struct Ink {
  bool any = false;
  int top = 0, bottom = 0, left = 0, right = 0;
};

Ink ink_of(const Cell& c) {
  Ink k;
  for (int y = 0; y < c.h; ++y) {
    for (int x = 0; x < c.w; ++x) {
      if (!c.px[static_cast<size_t>(y) * c.w + x]) continue;
      if (!k.any) {
        k = {true, y, y, x, x};
      } else {
        k.top = std::min(k.top, y);
        k.bottom = std::max(k.bottom, y);
        k.left = std::min(k.left, x);
        k.right = std::max(k.right, x);
      }
    }
  }
  return k;
}

bool inside(const Ink& k, int top, int bottom, int left, int right) {
  return !k.any || (k.top >= top && k.bottom <= bottom && k.left >= left && k.right <= right);
}

struct Fonts {
  FT_Library lib = nullptr;
  FT_Face droid = nullptr;
  FT_Face sans = nullptr;
  FT_Face mono = nullptr;
};

bool has(FT_Face f, uint32_t cp) { return FT_Get_Char_Index(f, cp) != 0; }

// Sets the size in 26.6 pixels (72 dpi makes points pixels).
bool set_size(FT_Face f, FT_F26Dot6 sx, FT_F26Dot6 sy) {
  return FT_Set_Char_Size(f, sx, sy, 72, 72) == 0;
}

// Renders a run of code points (usually one) from one face into the cell,
// the pen starting at pen_x pixels, or centred on the run's advance when
// centre is set; the glyph origin sits on the top edge of row `baseline`.
// dy26 moves the outline up (26.6 pixels) before rendering and is only used
// unhinted. Returns the number of ink pixels that fell outside the cell, or
// -1 when the face lacks one of the code points or FreeType fails.
int render_run(FT_Face f, const uint32_t* cps, int n, FT_Int32 load, int pen_x, bool centre,
               int baseline, FT_Pos dy26, Cell& cell) {
  FT_Pos advance = 0;
  for (int i = 0; i < n; ++i) {
    FT_UInt gi = FT_Get_Char_Index(f, cps[i]);
    if (!gi || FT_Load_Glyph(f, gi, load)) return -1;
    advance += f->glyph->advance.x;
  }
  FT_Pos pen = centre ? (static_cast<FT_Pos>(cell.w) * 64 - advance) / 2 : pen_x * 64;
  int clipped = 0;
  for (int i = 0; i < n; ++i) {
    FT_UInt gi = FT_Get_Char_Index(f, cps[i]);
    if (FT_Load_Glyph(f, gi, load)) return -1;
    FT_GlyphSlot s = f->glyph;
    if (s->format == FT_GLYPH_FORMAT_OUTLINE && dy26) FT_Outline_Translate(&s->outline, 0, dy26);
    if (FT_Render_Glyph(s, FT_RENDER_MODE_MONO)) return -1;
    const FT_Bitmap& bm = s->bitmap;
    if (bm.pixel_mode != FT_PIXEL_MODE_MONO || bm.pitch < 0) return -1;
    int ox = static_cast<int>((pen + 32) >> 6) + s->bitmap_left;
    int oy = baseline - s->bitmap_top;
    for (unsigned r = 0; r < bm.rows; ++r) {
      const unsigned char* row = bm.buffer + static_cast<size_t>(r) * bm.pitch;
      for (unsigned c = 0; c < bm.width; ++c) {
        if (!((row[c >> 3] >> (7 - (c & 7))) & 1)) continue;
        int x = ox + static_cast<int>(c), y = oy + static_cast<int>(r);
        if (x < 0 || y < 0 || x >= cell.w || y >= cell.h) {
          ++clipped;
          continue;
        }
        cell.px[static_cast<size_t>(y) * cell.w + x] = 1;
      }
    }
    pen += s->advance.x;
  }
  return clipped;
}

// A DejaVu glyph (or run) centred in a wide cell on the Latin baseline,
// shrunk from `px` until its ink stays off column 0 and inside the cell.
// squeeze additionally narrows a run to fit (composed symbols).
int render_wide_latin(FT_Face f, const uint32_t* cps, int n, int px, bool squeeze, Cell& cell) {
  for (; px >= 10; --px) {
    FT_F26Dot6 sy = px * 64, sx = sy;
    if (squeeze) {
      if (!set_size(f, sx, sy)) return -1;
      FT_Pos adv = 0;
      for (int i = 0; i < n; ++i) {
        if (FT_Load_Glyph(f, FT_Get_Char_Index(f, cps[i]), FT_LOAD_NO_HINTING)) return -1;
        adv += f->glyph->advance.x;
      }
      const FT_Pos room = (kCjkW - 3) * 64;
      if (adv > room) sx = sx * room / adv;
    }
    if (!set_size(f, sx, sy)) return -1;
    cell.reset(kCjkW, kCjkH);
    FT_Int32 load = squeeze ? FT_LOAD_NO_HINTING : FT_LOAD_TARGET_MONO;
    int clipped = render_run(f, cps, n, load, 0, true, kLatinBaseline, 0, cell);
    if (clipped < 0) return -1;
    if (clipped == 0 && inside(ink_of(cell), 1, kCjkH - 1, 1, kCjkW - 1)) return 0;
  }
  return -1;
}

bool latin_script(uint32_t cp) { return cp < 0x0530; }  // Latin, IPA, modifiers, Greek, Cyrillic
bool box_drawing(uint32_t cp) { return cp >= 0x2500 && cp <= 0x257F; }

// Box-drawing lines must meet the next cell's, so the glyph's box (the
// advance across, the full height of the vertical stroke down) is scaled to
// the whole 29 x 35 cell, unhinted so that every line lands in the same place.
int render_box(FT_Face f, uint32_t cp, Cell& cell) {
  FT_UInt cross = FT_Get_Char_Index(f, 0x253C);
  if (!cross || FT_Load_Glyph(f, cross, FT_LOAD_NO_SCALE)) return -1;
  FT_BBox box;
  FT_Outline_Get_CBox(&f->glyph->outline, &box);
  const FT_Pos adv = f->glyph->advance.x, upem = f->units_per_EM;
  const FT_Pos height = box.yMax - box.yMin;
  if (adv <= 0 || height <= 0) return -1;
  const FT_F26Dot6 sx = static_cast<FT_F26Dot6>(kCjkW) * 64 * upem / adv;
  const FT_F26Dot6 sy = static_cast<FT_F26Dot6>(kCjkH) * 64 * upem / height;
  if (!set_size(f, sx, sy)) return -1;
  // The stroke's bottom, in 26.6 pixels, is moved onto the cell's bottom edge.
  const FT_Pos dy26 = -box.yMin * sy / upem;
  cell.reset(kCjkW, kCjkH);
  return render_run(f, &cp, 1, FT_LOAD_NO_HINTING, 0, false, kCjkH, dy26, cell) < 0 ? -1 : 0;
}

// Symbols neither font has: parenthesised numbers U+2474..2487 and numbers
// with a full stop U+2488..249B, composed from DejaVu Sans digits.
bool composed(uint32_t cp, std::vector<uint32_t>& run) {
  run.clear();
  auto digits = [&](int v) {
    if (v >= 10) run.push_back('0' + v / 10);
    run.push_back('0' + v % 10);
  };
  if (cp >= 0x2474 && cp <= 0x2487) {
    run.push_back('(');
    digits(static_cast<int>(cp - 0x2474) + 1);
    run.push_back(')');
    return true;
  }
  if (cp >= 0x2488 && cp <= 0x249B) {
    digits(static_cast<int>(cp - 0x2488) + 1);
    run.push_back('.');
    return true;
  }
  return false;
}

// Stand-ins with the same look for symbols neither font has under their own
// code point: CJK angle brackets from the mathematical ones.
uint32_t stand_in(uint32_t cp) {
  switch (cp) {
    case 0x3008: return 0x27E8;
    case 0x3009: return 0x27E9;
    default: return 0;
  }
}

enum Source { kFromDroid, kFromSans, kFromMono, kFromBox, kFromComposed, kFromStandIn, kMissing };
const char* const kSourceNames[] = {"Droid Sans Fallback", "DejaVu Sans", "DejaVu Sans Mono",
                                    "DejaVu Sans Mono (box)", "composed (DejaVu Sans)",
                                    "stand-in (DejaVu Sans)", "none"};

// The ideographs' em box fills the cell; the few glyphs that reach past it
// (full-width descenders) are raised until nothing is cut off. A glyph the
// hinter pushed onto column 0 moves right so that it does not touch its
// left-hand neighbour, and one that drops onto row 32 moves up.
int render_droid(const Fonts& fonts, uint32_t cp, Cell& cell) {
  if (!set_size(fonts.droid, kHanziPx * 64, kHanziPx * 64)) return -1;
  for (int raise = 0; raise <= 4; ++raise) {
    cell.reset(kCjkW, kCjkH);
    int clipped = render_run(fonts.droid, &cp, 1, kDroidLoad, 0, false, kHanziBaseline - raise, 0, cell);
    if (clipped < 0) return clipped;
    if (clipped > 0) continue;
    Ink k = ink_of(cell);
    const int right = k.any && k.left == 0 && k.right < kCjkW - 1 ? 1 : 0;
    const int up = raise == 0 && k.any && k.bottom > 31 && k.top > 5 ? 1 : 0;
    if (right || up) {
      cell.reset(kCjkW, kCjkH);
      clipped = render_run(fonts.droid, &cp, 1, kDroidLoad, right, false, kHanziBaseline - up, 0, cell);
    }
    return clipped;
  }
  return -1;
}

Source render_cjk_cell(const Fonts& fonts, uint32_t cp, Cell& cell) {
  if (cp == 0x3000) {  // ideographic space
    cell.reset(kCjkW, kCjkH);
    return kFromDroid;
  }
  std::vector<uint32_t> run;
  if (box_drawing(cp)) {
    if (has(fonts.mono, cp) && render_box(fonts.mono, cp, cell) == 0) return kFromBox;
    if (has(fonts.sans, cp) && render_box(fonts.sans, cp, cell) == 0) return kFromBox;
  }
  bool latin = latin_script(cp);
  for (int pass = 0; pass < 2; ++pass) {
    bool droid_turn = (pass == 0) != latin;
    if (droid_turn) {
      if (has(fonts.droid, cp) && render_droid(fonts, cp, cell) == 0) return kFromDroid;
    } else {
      if (has(fonts.sans, cp) && render_wide_latin(fonts.sans, &cp, 1, kWideLatinPx, false, cell) == 0)
        return kFromSans;
      if (has(fonts.mono, cp) && render_wide_latin(fonts.mono, &cp, 1, kWideLatinPx, false, cell) == 0)
        return kFromMono;
    }
  }
  if (uint32_t alt = stand_in(cp); alt && has(fonts.sans, alt) &&
                                   render_wide_latin(fonts.sans, &alt, 1, kWideLatinPx, false, cell) == 0)
    return kFromStandIn;
  if (composed(cp, run) &&
      render_wide_latin(fonts.sans, run.data(), static_cast<int>(run.size()), 24, true, cell) == 0)
    return kFromComposed;
  cell.reset(kCjkW, kCjkH);
  return kMissing;
}

// A few letters (X, W at this size) overhang the advance by a pixel; they
// move sideways into the cell rather than lose their tips.
int render_ascii(const Fonts& fonts, uint32_t cp, Cell& cell) {
  cell.reset(kAsciiW, kAsciiH);
  if (cp == ' ') return 0;
  if (!set_size(fonts.mono, kAsciiPx * 64, kAsciiPx * 64)) return -1;
  int clipped = -1;
  for (int shift : {0, 1, -1, 2, -2}) {
    cell.reset(kAsciiW, kAsciiH);
    clipped = render_run(fonts.mono, &cp, 1, FT_LOAD_TARGET_MONO, shift, false, kLatinBaseline, 0, cell);
    if (clipped <= 0) return clipped;
  }
  return clipped;
}

// ---- the code-point table ----

int build_code_points(std::vector<uint32_t>& cps) {
  cps.clear();
  for (uint32_t c = 32; c <= 126; ++c) cps.push_back(c);
  iconv_t cd = iconv_open("UTF-32LE", "GB2312");
  if (cd == reinterpret_cast<iconv_t>(-1)) {
    fprintf(stderr, "fontgen: iconv has no GB2312: %s\n", strerror(errno));
    return -1;
  }
  int symbols = 0, hanzi = 0;
  bool seen[sizeof kOverrides / sizeof kOverrides[0]] = {};
  for (int row = 0xA1; row <= 0xF7; ++row) {
    for (int col = 0xA1; col <= 0xFE; ++col) {
      char in[2] = {static_cast<char>(row), static_cast<char>(col)};
      unsigned char out[8] = {};
      char* ip = in;
      char* op = reinterpret_cast<char*>(out);
      size_t il = sizeof in, ol = sizeof out;
      iconv(cd, nullptr, nullptr, nullptr, nullptr);
      if (iconv(cd, &ip, &il, &op, &ol) == static_cast<size_t>(-1)) continue;  // no character here
      if (sizeof out - ol != 4 || il != 0) {
        fprintf(stderr, "fontgen: GB2312 %02X%02X gave %zu bytes\n", row, col, sizeof out - ol);
        iconv_close(cd);
        return -1;
      }
      uint32_t cp = out[0] | out[1] << 8 | out[2] << 16 | static_cast<uint32_t>(out[3]) << 24;
      const uint16_t code = static_cast<uint16_t>(row << 8 | col);
      for (size_t i = 0; i < sizeof kOverrides / sizeof kOverrides[0]; ++i) {
        if (kOverrides[i].code != code) continue;
        seen[i] = true;
        if (cp != kOverrides[i].cp)
          fprintf(stderr, "fontgen: GB2312 %04X: iconv says U+%04X, using U+%04X\n", code, cp,
                  kOverrides[i].cp);
        cp = kOverrides[i].cp;
      }
      (row < 0xB0 ? symbols : hanzi)++;
      cps.push_back(cp);
    }
  }
  iconv_close(cd);
  for (bool s : seen) {
    if (!s) {
      fprintf(stderr, "fontgen: iconv lacks a GB2312 position that must have a character\n");
      return -1;
    }
  }
  if (symbols != kSymbols || hanzi != kHanzi || symbols + hanzi != kGlyphs - kAscii ||
      static_cast<int>(cps.size()) != kGlyphs) {
    fprintf(stderr, "fontgen: GB2312 gave %d symbols and %d hanzi, want %d and %d\n", symbols, hanzi,
            kSymbols, kHanzi);
    return -1;
  }
  const uint32_t first[] = {12288, 12289, 12290, 12539, 713};
  for (size_t i = 0; i < sizeof first / sizeof first[0]; ++i) {
    if (cps[kAscii + i] != first[i]) {
      fprintf(stderr, "fontgen: GB2312 entry %zu is U+%04X, want U+%04X\n", i, cps[kAscii + i], first[i]);
      return -1;
    }
  }
  std::vector<uint32_t> sorted(cps);
  std::sort(sorted.begin(), sorted.end());
  if (std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end()) {
    fprintf(stderr, "fontgen: a code point appears twice in the table\n");
    return -1;
  }
  return 0;
}

// ---- the stored form ----

void put32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// Run-length codes the concatenated pixels: one byte per run of 1..127
// equal pixels, bit 7 the pixel; never a 0 byte before the terminator.
void encode_stream(const std::vector<uint8_t>& pixels, std::vector<uint8_t>& out) {
  size_t i = 0;
  while (i < pixels.size()) {
    const uint8_t v = pixels[i];
    size_t n = 1;
    while (i + n < pixels.size() && pixels[i + n] == v && n < 127) ++n;
    out.push_back(static_cast<uint8_t>((v ? 0x80 : 0) | n));
    i += n;
  }
  out.push_back(0);
}

bool decode_stream(const uint8_t* s, size_t len, std::vector<uint8_t>& pixels) {
  pixels.clear();
  for (size_t i = 0; i < len; ++i) {
    if (s[i] == 0) return i + 1 == len;
    pixels.insert(pixels.end(), s[i] & 0x7F, (s[i] & 0x80) ? 1 : 0);
  }
  return false;
}

int write_file(const char* path, const std::vector<uint8_t>& data) {
  std::string tmp = std::string(path) + ".tmp";
  FILE* f = fopen(tmp.c_str(), "wb");
  if (!f) {
    fprintf(stderr, "fontgen: cannot write %s: %s\n", tmp.c_str(), strerror(errno));
    return -1;
  }
  bool ok = fwrite(data.data(), 1, data.size(), f) == data.size();
  ok = (fclose(f) == 0) && ok;
  if (!ok || rename(tmp.c_str(), path) != 0) {
    fprintf(stderr, "fontgen: cannot write %s: %s\n", path, strerror(errno));
    remove(tmp.c_str());
    return -1;
  }
  return 0;
}

// ---- previews (for looking at the result; not part of the data) ----

struct Image {
  int w, h;
  std::vector<uint8_t> rgb;
  Image(int width, int height, uint8_t r, uint8_t g, uint8_t b) : w(width), h(height), rgb(3u * width * height) {
    fill(0, 0, w, h, r, g, b);
  }
  void fill(int x1, int y1, int x2, int y2, uint8_t r, uint8_t g, uint8_t b) {
    for (int y = std::max(0, y1); y < std::min(h, y2); ++y)
      for (int x = std::max(0, x1); x < std::min(w, x2); ++x) {
        uint8_t* p = &rgb[3u * (static_cast<size_t>(y) * w + x)];
        p[0] = r, p[1] = g, p[2] = b;
      }
  }
};

int write_png(const char* path, const Image& img) {
  FILE* f = fopen(path, "wb");
  if (!f) {
    fprintf(stderr, "fontgen: cannot write %s: %s\n", path, strerror(errno));
    return -1;
  }
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  if (!png || !info || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    fclose(f);
    fprintf(stderr, "fontgen: cannot encode %s\n", path);
    return -1;
  }
  png_init_io(png, f);
  png_set_IHDR(png, info, img.w, img.h, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (int y = 0; y < img.h; ++y)
    png_write_row(png, const_cast<png_bytep>(&img.rgb[3u * static_cast<size_t>(y) * img.w]));
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return fclose(f) == 0 ? 0 : -1;
}

struct Decoded {
  std::vector<uint32_t> cps;
  std::vector<Cell> cells;
};

int glyph_of(const Decoded& d, uint32_t cp) {
  for (size_t i = 0; i < d.cps.size(); ++i)
    if (d.cps[i] == cp) return static_cast<int>(i);
  return 0;
}

void blit_glyph(Image& img, const Cell& c, int x, int top, int scale, const uint8_t* rgb) {
  for (int y = 0; y < c.h; ++y)
    for (int xx = 0; xx < c.w; ++xx)
      if (c.px[static_cast<size_t>(y) * c.w + xx])
        img.fill(x + xx * scale, top + y * scale, x + (xx + 1) * scale, top + (y + 1) * scale, rgb[0], rgb[1],
                 rgb[2]);
}

int text_preview(const Decoded& d, int x, int top, int scale, const char* text, Image& img, const uint8_t* rgb) {
  const unsigned char* s = reinterpret_cast<const unsigned char*>(text);
  while (*s) {
    uint32_t cp = *s;
    int n = 1;
    if (cp >= 0xF0) cp &= 0x07, n = 4;
    else if (cp >= 0xE0) cp &= 0x0F, n = 3;
    else if (cp >= 0xC0) cp &= 0x1F, n = 2;
    for (int i = 1; i < n && s[i]; ++i) cp = cp << 6 | (s[i] & 0x3F);
    const Cell& c = d.cells[glyph_of(d, cp)];
    blit_glyph(img, c, x, top, scale, rgb);
    x += c.w * scale;
    s += n;
  }
  return x;
}

int write_preview(const char* path, const Decoded& d) {
  static const char* const lines[] = {
      "工厂测试 触摸屏测试 多点触摸 按键测试 振动测试",
      "背光测试 摄像头测试 闪光灯 SIM卡测试 通话测试",
      "蓝牙测试 WIFI测试 充电测试 SD卡测试 耳机测试",
      "成功 失败 重测失败项 下一页 返回 版本信息",
      "ABCDEFGHIJKLMNOPQRSTUVWXYZ 0123456789",
      "abcdefghijklmnopqrstuvwxyz !\"#$%&'()*+,-./:;<=>?@[\\]^_`{|}~",
      "电池电压: 4123mV  温度: 25℃  信号: -85dBm",
      "、。·ˉˇ¨〃々—～‖…‘’“”〔〕〈〉《》「」『』【】",
      "±×÷∶∧∨∑∏∪∩∈∷√⊥∥∠⌒⊙∫∮≡≌≈∽∝≠≮≯≤≥∞∵∴♂♀°′″℃",
      "＄¤￠￡‰§№☆★○●◎◇◆□■△▲※→←↑↓〓",
      "ⅰⅱⅲⅳⅴⅵⅶⅷⅸⅹ⒈⒉⒊⒐⒑⒚⒛⑴⑵⑶⒇①②③⑩㈠㈡㈩ⅠⅡⅢⅫ",
      "！＂＃￥％＆（）０１２ＡＢＣａｂｃ｛｜｝￣",
      "ぁあいうえおかきくけこ アイウエオカキクケコヴヵヶ",
      "ΑΒΓΔΕαβγδεΩω АБВГДЁЖЗабвгдёжз ыьэюя",
      "āáǎàēéěèīíǐìōóǒòūúǔùǖǘǚǜüê ㄅㄆㄇㄈㄉㄊㄋ",
      "┌──┬──┐ ━━┳━━ ┏┓┗┛┃",
      "│中│国│ ┃丨┃ ┣━╋━┫",
      "└──┴──┘ 齄龠鼹鼷黧黯",
  };
  const int scale = 1, lh = kCjkH * scale + 4;
  const int n = static_cast<int>(sizeof lines / sizeof lines[0]);
  Image img(1500, 80 + 2 * n * lh + 20, 33, 16, 28);
  const uint8_t title[3] = {235, 214, 228}, white[3] = {255, 255, 255}, hl[3] = {17, 9, 14};
  img.fill(0, 0, img.w, 80, 62, 30, 51);
  text_preview(d, 0, 80 / 2 + kCjkH / 2 - 33, 1, "测试项目 Factory Test", img, title);
  int top = 90;
  for (int i = 0; i < n; ++i, top += lh) {
    if (i == 3) {
      img.fill(0, top - 2, img.w, top + lh - 2, 201, 143, 182);
      text_preview(d, 0, top, scale, lines[i], img, hl);
    } else {
      text_preview(d, 0, top, scale, lines[i], img, white);
    }
  }
  for (int i = 0; i < n; ++i, top += lh) text_preview(d, 0, top, 1, lines[i], img, white);
  return write_png(path, img);
}

// Every glyph at twice its size on a grid, 32 to a row, in table order, with
// the nominal boxes faintly marked (ASCII rows 6..27 / hanzi rows 5..31).
int write_sheet(const char* path, const Decoded& d) {
  const int per = 32, s = 2, cw = kCjkW * s + 4, ch = kCjkH * s + 4;
  const int rows = (kGlyphs + per - 1) / per;
  Image img(per * cw, rows * ch, 255, 255, 255);
  const uint8_t black[3] = {0, 0, 0};
  for (int i = 0; i < kGlyphs; ++i) {
    const Cell& c = d.cells[i];
    int x = (i % per) * cw + 2, y = (i / per) * ch + 2;
    img.fill(x, y, x + c.w * s, y + c.h * s, 236, 236, 236);
    if (i < kAscii)
      img.fill(x, y + 6 * s, x + c.w * s, y + 28 * s, 214, 228, 245);
    else
      img.fill(x + 1 * s, y + 5 * s, x + 29 * s, y + 32 * s, 214, 228, 245);
    blit_glyph(img, c, x, y, s, black);
  }
  return write_png(path, img);
}

int open_face(FT_Library lib, const char* path, FT_Face* face) {
  if (FT_New_Face(lib, path, 0, face)) {
    fprintf(stderr, "fontgen: cannot open font %s (bash scripts/setup.sh --fonts installs it)\n", path);
    return -1;
  }
  return 0;
}

void usage() {
  fprintf(stderr,
          "usage: fontgen --out FILE [--preview PNG] [--sheet PNG] [--droid TTF] [--sans TTF] [--mono TTF]\n");
}

}  // namespace

int main(int argc, char** argv) {
  const char* out = nullptr;
  const char* preview = nullptr;
  const char* sheet = nullptr;
  const char* droid = kDefaultDroid;
  const char* sans = kDefaultSans;
  const char* mono = kDefaultMono;
  for (int i = 1; i < argc; i += 2) {
    const char* a = argv[i];
    const char* v = i + 1 < argc ? argv[i + 1] : nullptr;
    const char** dst = !strcmp(a, "--out")       ? &out
                       : !strcmp(a, "--preview") ? &preview
                       : !strcmp(a, "--sheet")   ? &sheet
                       : !strcmp(a, "--droid")   ? &droid
                       : !strcmp(a, "--sans")    ? &sans
                       : !strcmp(a, "--mono")    ? &mono
                                                 : nullptr;
    if (!dst || !v) {
      usage();
      return 2;
    }
    *dst = v;
  }
  if (!out && !preview && !sheet) {
    usage();
    return 2;
  }

  std::vector<uint32_t> cps;
  if (build_code_points(cps) != 0) return 1;

  Fonts fonts;
  if (FT_Init_FreeType(&fonts.lib)) {
    fprintf(stderr, "fontgen: FreeType does not start\n");
    return 1;
  }
  if (open_face(fonts.lib, droid, &fonts.droid) || open_face(fonts.lib, sans, &fonts.sans) ||
      open_face(fonts.lib, mono, &fonts.mono))
    return 1;

  // Render every glyph and check where its ink went.
  std::vector<Cell> cells(kGlyphs);
  int per_source[kMissing + 1] = {};
  int ascii_bad = 0, hanzi_outside = 0, failures = 0;
  for (int i = 0; i < kGlyphs; ++i) {
    const uint32_t cp = cps[i];
    if (i < kAscii) {
      int clipped = render_ascii(fonts, cp, cells[i]);
      Ink k = ink_of(cells[i]);
      if (clipped != 0 || (cp != ' ' && !k.any)) {
        fprintf(stderr, "fontgen: ASCII %u: %s\n", cp, clipped < 0 ? "no glyph" : "clipped or empty");
        ++failures;
      }
      // Q's tail is the one capital part below the baseline.
      if (cp >= 'A' && cp <= 'Z' && cp != 'Q' && !inside(k, 6, 27, 0, kAsciiW - 1)) {
        fprintf(stderr, "fontgen: capital %c on rows %d..%d\n", cp, k.top, k.bottom);
        ++ascii_bad;
      }
      if (cp >= 'a' && cp <= 'z' && !inside(k, 5, 33, 0, kAsciiW - 1)) {
        fprintf(stderr, "fontgen: small %c on rows %d..%d\n", cp, k.top, k.bottom);
        ++ascii_bad;
      }
      continue;
    }
    Source src = render_cjk_cell(fonts, cp, cells[i]);
    ++per_source[src];
    Ink k = ink_of(cells[i]);
    if (src == kMissing || (cp != 0x3000 && !k.any)) {
      fprintf(stderr, "fontgen: no glyph for U+%04X\n", cp);
      ++failures;
    } else if (src == kFromComposed || src == kFromStandIn) {
      fprintf(stderr, "fontgen: U+%04X drawn as %s\n", cp, kSourceNames[src]);
    }
    if (i >= kAscii + kSymbols && !inside(k, 5, 31, 1, 28)) {
      if (hanzi_outside < 10)
        fprintf(stderr, "fontgen: hanzi U+%04X on rows %d..%d, columns %d..%d\n", cp, k.top, k.bottom, k.left,
                k.right);
      ++hanzi_outside;
    }
  }
  fprintf(stderr, "fontgen: sources of the %d wide glyphs:", kGlyphs - kAscii);
  for (int s = 0; s <= kMissing; ++s)
    if (per_source[s]) fprintf(stderr, " %s %d;", kSourceNames[s], per_source[s]);
  fprintf(stderr, "\nfontgen: %d hanzi outside rows 5..31 / columns 1..28\n", hanzi_outside);
  if (failures || ascii_bad) {
    fprintf(stderr, "fontgen: %d glyphs missing or clipped, %d ASCII glyphs misplaced\n", failures, ascii_bad);
    return 1;
  }

  // Stored form.
  std::vector<uint8_t> pixels;
  pixels.reserve(kTotalPixels);
  for (const Cell& c : cells) pixels.insert(pixels.end(), c.px.begin(), c.px.end());
  if (static_cast<long>(pixels.size()) != kTotalPixels) {
    fprintf(stderr, "fontgen: %zu pixels, want %ld\n", pixels.size(), kTotalPixels);
    return 1;
  }
  std::vector<uint8_t> data;
  for (uint32_t v : {7540u, 18u, 35u, 29u, 35u}) put32(data, v);
  for (uint32_t cp : cps) put32(data, cp);
  const size_t stream_at = data.size();
  encode_stream(pixels, data);

  // Read it back as the program will before writing anything.
  std::vector<uint8_t> back;
  if (!decode_stream(data.data() + stream_at, data.size() - stream_at, back) || back != pixels) {
    fprintf(stderr, "fontgen: the stream does not decode to the glyphs\n");
    return 1;
  }
  fprintf(stderr, "fontgen: %zu run bytes + terminator, %zu bytes in all\n", data.size() - stream_at - 1,
          data.size());
  if (out && write_file(out, data) != 0) return 1;

  Decoded d{cps, cells};
  if (preview && write_preview(preview, d) != 0) return 1;
  if (sheet && write_sheet(sheet, d) != 0) return 1;

  FT_Done_Face(fonts.droid);
  FT_Done_Face(fonts.sans);
  FT_Done_Face(fonts.mono);
  FT_Done_FreeType(fonts.lib);
  return 0;
}
