// The built-in bitmap font: the stored font's metrics and code points read at
// start-up, the lookup from code point to glyph, and each glyph's bitmap
// decoded from the run-length stream the first time it is drawn.
#include "ui/font.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/log.h"
#include "ui/font_data.h"
#include "ui/font_index.h"

namespace {

BitmapFont g_font;
// A stored font is taken only when its header says exactly this.
constexpr FontHeader g_font_header = {kFontGlyphs, kFontAsciiWidth, kFontHeight, kFontCjkWidth, kFontHeight};
// First glyph index of every code point of the Basic Multilingual Plane (0,
// the space glyph, when the font has none), and a sorted list for the few
// code points above it. Taken from the embedded glyph index (g_bmp points
// into it, little-endian), or built once from the stored table, which keeps
// its GB2312 order, when that index does not belong to the font.
uint16_t g_bmp_index[0x10000];
const unsigned char* g_bmp = nullptr;  // the embedded index's BMP part
struct WideEntry {
  uint32_t codepoint;
  uint16_t index;
};
std::vector<WideEntry> g_wide_index;
std::once_flag g_font_once;
// The glyph stream the bitmaps are decoded from (none when the stored font
// is damaged: every glyph is then blank).
const unsigned char* g_stream = nullptr;
size_t g_stream_len = 0;

// Decoded bitmaps are carved out of blocks of this size, in the order they
// are first drawn; a block's untouched pages cost no memory.
constexpr size_t kGlyphBlock = 64 * 1024;
std::mutex g_glyph_mutex;  // guards the block being carved and the decoding
uint8_t* g_block = nullptr;
size_t g_block_left = 0;
std::atomic<size_t> g_glyph_bytes{0};
// The bitmap of every glyph of a damaged font, and of one that the memory
// for its own could not be had for.
const uint8_t kBlankGlyph[kFontCjkWidth * kFontHeight] = {};

uint32_t load_le32(const unsigned char* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

// The embedded glyph index, when it was made from this very font (its
// header names the font file's size and glyph count, and its size fits);
// nullptr otherwise. The unit tests check that the two files belong together.
const unsigned char* usable_index() {
  const unsigned char* ix = ft_font_index;
  const size_t size = ft_font_index_size();
  if (size < kFontIndexHeaderBytes || load_le32(ix) != kFontIndexMagic ||
      load_le32(ix + 4) != kFontIndexVersion || load_le32(ix + 8) != ft_font_data_size() ||
      load_le32(ix + 12) != kFontGlyphs)
    return nullptr;
  const size_t wide = load_le32(ix + 16);
  const size_t want = kFontIndexHeaderBytes + 4 * size_t{kFontGlyphs} + 2 * size_t{0x10000} + 8 * wide;
  return wide <= kFontGlyphs && size == want ? ix : nullptr;
}

// Takes the glyph starts and the lookup from the embedded index.
void take_index(const unsigned char* ix) {
  const unsigned char* starts = ix + kFontIndexHeaderBytes;
  for (int i = 0; i < kFontGlyphs; ++i) g_font.start[i] = load_le32(starts + 4 * static_cast<size_t>(i));
  g_bmp = starts + 4 * size_t{kFontGlyphs};
  const unsigned char* wide = g_bmp + 2 * size_t{0x10000};
  const uint32_t n = load_le32(ix + 16);
  g_wide_index.reserve(n);
  for (uint32_t k = 0; k < n; ++k)
    if (const uint32_t glyph = load_le32(wide + 8 * size_t{k} + 4); glyph < kFontGlyphs)
      g_wide_index.push_back({load_le32(wide + 8 * size_t{k}), static_cast<uint16_t>(glyph)});
}

void build_glyph_index() {
  // Walking backwards lets the first of duplicate entries win, as a forward
  // scan would find it first.
  for (int i = kFontGlyphs - 1; i >= 0; --i) {
    uint32_t cp = g_font.codepoint[i];
    if (cp < 0x10000)
      g_bmp_index[cp] = static_cast<uint16_t>(i);
    else
      g_wide_index.push_back({cp, static_cast<uint16_t>(i)});
  }
  std::sort(g_wide_index.begin(), g_wide_index.end(), [](const WideEntry& a, const WideEntry& b) {
    return a.codepoint != b.codepoint ? a.codepoint < b.codepoint : a.index < b.index;
  });
}

// The stream is read only to decode a glyph, once. The kernel maps the
// pages around each page a read touches (fault-around), so a few dozen glyphs
// would leave most of the megabyte resident in this process; the stream's
// whole pages are given back after each read instead. They are read-only
// pages of the program file: a later read maps them again, unchanged.
void release_stream_pages() {
  const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  const uintptr_t begin = (reinterpret_cast<uintptr_t>(g_stream) + page - 1) & ~(page - 1);
  const uintptr_t end = (reinterpret_cast<uintptr_t>(g_stream) + g_stream_len) & ~(page - 1);
  if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_DONTNEED);
}

void build_font() {
  g_font.glyph_template = {};
  g_font.glyph_template.version = sizeof(GGLSurface);
  g_font.glyph_template.format = GGL_PIXEL_FORMAT_A_8;
  g_font.count = kFontGlyphs;
  g_font.ascent = kFontHeight - 2;
  for (int i = 0; i < kFontGlyphs; ++i) {
    g_font.width[i] = static_cast<uint8_t>(i < kFontAsciiGlyphs ? kFontAsciiWidth : kFontCjkWidth);
    g_font.height[i] = kFontHeight;
    g_font.start[i] = kFontPastEnd;
  }

  const unsigned char* data = ft_font_data;
  size_t size = ft_font_data_size();
  const size_t table_end = sizeof(FontHeader) + sizeof(uint32_t) * kFontGlyphs;
  bool valid = size > table_end;
  if (valid) {
    FontHeader h = {load_le32(data), load_le32(data + 4), load_le32(data + 8), load_le32(data + 12),
                    load_le32(data + 16)};
    valid = h.count == kFontGlyphs && h.ewidth == kFontAsciiWidth && h.eheight == kFontHeight &&
            h.cwidth == kFontCjkWidth && h.cheight == kFontHeight;
  }
  if (!valid) {
    // Text still lays out (every character as the blank space glyph).
    LOGE("mmitest stored font is damaged (%zu bytes)\n", size);
    return;
  }
  for (int i = 0; i < kFontGlyphs; ++i)
    g_font.codepoint[i] = load_le32(data + sizeof(FontHeader) + 4 * static_cast<size_t>(i));
  g_stream = data + table_end;
  g_stream_len = size - table_end;
  if (const unsigned char* ix = usable_index()) {
    take_index(ix);
  } else {
    LOGE("mmitest the glyph index was not made from this font: it is built now\n");
    font_index_stream(g_stream, g_stream_len, g_font.start);
    build_glyph_index();
  }
  // Reading the code points brought the stream's first pages in too.
  release_stream_pages();
  if (g_font.start[kFontGlyphs - 1] == kFontPastEnd)
    LOGE("mmitest glyph stream ends before the last glyph\n");
}

// Decodes glyph index into memory of its own; called with g_glyph_mutex held.
const uint8_t* decode_glyph_locked(int index) {
  const size_t bytes = size_t{g_font.width[index]} * g_font.height[index];
  if (g_stream == nullptr || g_font.start[index] == kFontPastEnd) return kBlankGlyph;
  if (g_block_left < bytes) {
    g_block = static_cast<uint8_t*>(malloc(kGlyphBlock));
    g_block_left = g_block != nullptr ? kGlyphBlock : 0;
    if (g_block == nullptr) {
      LOGE("mmitest no memory for glyph %d" ERRNO_FMT "\n", index, ERRNO_ARGS);
      return kBlankGlyph;
    }
  }
  uint8_t* bits = g_block;
  g_block += bytes;
  g_block_left -= bytes;
  font_decode_glyph(g_stream, g_stream_len, g_font.start[index], bits, bytes);
  release_stream_pages();
  g_glyph_bytes.fetch_add(bytes, std::memory_order_relaxed);
  return bits;
}

int lookup_glyph(uint32_t cp) {
  if (cp < 0x10000) {
    if (g_bmp == nullptr) return g_bmp_index[cp];
    const int index = g_bmp[2 * cp] | g_bmp[2 * cp + 1] << 8;
    return index < kFontGlyphs ? index : 0;
  }
  auto it = std::lower_bound(g_wide_index.begin(), g_wide_index.end(), cp,
                             [](const WideEntry& e, uint32_t c) { return e.codepoint < c; });
  return it != g_wide_index.end() && it->codepoint == cp ? it->index : 0;
}

// The decoder never looks at more than 7 bytes, and only compares the length
// available with counts up to 6, so a bounded length gives the same answers
// as the full one without walking the whole rest of the text.
int bounded_len(const char* text) { return static_cast<int>(strnlen(text, 8)); }

}  // namespace

size_t font_decode_stream(const unsigned char* stream, size_t len, uint8_t* pixels, size_t total) {
  // Runs are short (nearly all under 16 pixels), so each run is written with
  // two whole 16-byte stores, plus more for a long run. The stores may pass
  // the run's end; the next run starts there and writes at least 32 bytes,
  // so the overshoot is always overwritten (the tail is cleared at the end).
  typedef uint8_t Block __attribute__((vector_size(16)));
  size_t p = 0;
  const unsigned char* const end = stream + len;
  for (; stream < end; ++stream) {
    const unsigned b = *stream;
    if (b == 0) break;
    const size_t n = b & 0x7F;
    if (n > total - p) {  // the stream describes more than the glyphs hold
      memset(pixels + p, (b & 0x80) != 0 ? 255 : 0, total - p);
      p = total;
      break;
    }
    const Block v = Block{} + static_cast<uint8_t>(0u - (b >> 7));
    uint8_t* d = pixels + p;
    memcpy(d, &v, 16);
    memcpy(d + 16, &v, 16);
    for (size_t k = 32; k < n; k += 16) memcpy(d + k, &v, 16);
    p += n;
  }
  memset(pixels + p, 0, total - p + kFontDecodeSlack);
  return p;
}

void font_index_stream(const unsigned char* stream, size_t len, FontStreamStart start[kFontGlyphs]) {
  // The next glyph to begin is looked for in each run: a run holds the first
  // pixel of every glyph that begins before the run's end. A glyph spans
  // about 140 runs, so most runs are passed eight at a time: a group with no
  // 0 byte that ends before the next glyph begins only adds its lengths.
  constexpr uint64_t kOnes = 0x0101010101010101ULL, kHigh = 0x8080808080808080ULL;
  size_t p = 0, i = 0;
  int next = 0;
  size_t next_at = 0;  // pixel position of glyph `next`
  while (next < kFontGlyphs) {
    for (; i + 8 <= len; i += 8) {
      uint64_t w;
      memcpy(&w, stream + i, 8);
      if (((w - kOnes) & ~w & kHigh) != 0) break;  // a 0 byte ends the stream here
      const uint64_t n = w & ~kHigh;
      const uint64_t pairs = (n & 0x00FF00FF00FF00FFULL) + (n >> 8 & 0x00FF00FF00FF00FFULL);
      const size_t sum = static_cast<size_t>((pairs * 0x0001000100010001ULL) >> 48);
      if (p + sum > next_at) break;
      p += sum;
    }
    if (i >= len || stream[i] == 0) break;
    const size_t end = p + (stream[i] & 0x7F);
    while (next_at < end) {
      start[next] = static_cast<FontStreamStart>(i << 7 | (next_at - p));
      if (++next == kFontGlyphs) break;
      next_at = font_glyph_offset(next);
    }
    p = end;
    ++i;
  }
  for (; next < kFontGlyphs; ++next) start[next] = kFontPastEnd;
}

void font_decode_glyph(const unsigned char* stream, size_t len, FontStreamStart start, uint8_t* pixels,
                       size_t count) {
  size_t done = 0;
  if (start != kFontPastEnd) {
    size_t skip = start & 0x7F;
    for (size_t i = start >> 7; i < len && done < count; ++i) {
      const unsigned b = stream[i];
      if (b == 0) break;
      size_t n = b & 0x7F;
      if (n <= skip) {  // only a zero-length run can follow the start here
        skip -= n;
        continue;
      }
      n = std::min(n - skip, count - done);
      skip = 0;
      memset(pixels + done, (b & 0x80) != 0 ? 255 : 0, n);
      done += n;
    }
  }
  memset(pixels + done, 0, count - done);
}

const BitmapFont* font_get(void) {
  std::call_once(g_font_once, build_font);
  return &g_font;
}

const uint8_t* font_glyph(int index) {
  if (index < 0 || index >= kFontGlyphs) return nullptr;
  font_get();
  const uint8_t* bits = g_font.glyph[index].load(std::memory_order_acquire);
  if (bits != nullptr) return bits;
  std::lock_guard<std::mutex> lock(g_glyph_mutex);
  bits = g_font.glyph[index].load(std::memory_order_relaxed);
  if (bits == nullptr) {
    bits = decode_glyph_locked(index);
    g_font.glyph[index].store(bits, std::memory_order_release);
  }
  return bits;
}

size_t font_glyph_memory(void) { return g_glyph_bytes.load(std::memory_order_relaxed); }

int utf8_decode(uint32_t* out, const unsigned char* bytes, int n) {
  struct Row {
    uint32_t first_mask, first_value, shift, value_mask, lowest;
  };
  static const Row kRows[6] = {
      {0x80, 0x00, 0, 0x7F, 0},
      {0xE0, 0xC0, 6, 0x7FF, 0x80},
      {0xF0, 0xE0, 12, 0xFFFF, 0x800},
      {0xF8, 0xF0, 18, 0x1FFFFF, 0x10000},
      {0xFC, 0xF8, 24, 0x3FFFFFF, 0x200000},
      {0xFE, 0xFC, 30, 0x7FFFFFFF, 0x4000000},
  };
  // No bytes at all: nothing to read, the text ends here.
  if (bytes == nullptr || n <= 0) return 0;
  const uint32_t first = bytes[0];
  uint32_t value = first;
  int count = 0;
  for (const Row& row : kRows) {
    ++count;
    if ((first & row.first_mask) == row.first_value) {
      value &= row.value_mask;
      if (value < row.lowest) return -count;  // overlong form
      if (out != nullptr) *out = value;
      return count;
    }
    if (n <= count) return 0;
    uint32_t next = bytes[count];
    if (((next ^ 0x80) & 0xC0) != 0) return -count;
    value = (value << 6) | (next ^ 0x80);
  }
  return -count;
}

int font_glyph_index(const char* text) {
  if (text == nullptr) return 0;
  font_get();
  uint32_t cp = 0;
  if (utf8_decode(&cp, reinterpret_cast<const unsigned char*>(text), bounded_len(text)) <= 0) return 0;
  return lookup_glyph(cp);
}

void get_font_size(int* cwidth, int* cheight, int* ewidth, int* eheight) {
  if (cwidth != nullptr) *cwidth = static_cast<int>(g_font_header.cwidth);
  if (cheight != nullptr) *cheight = static_cast<int>(g_font_header.cheight);
  if (ewidth != nullptr) *ewidth = static_cast<int>(g_font_header.ewidth);
  if (eheight != nullptr) *eheight = static_cast<int>(g_font_header.eheight);
}

int font_next_glyph(const unsigned char** text) {
  const unsigned char* p = *text;
  while (*p != 0 && *p < 32) ++p;  // control bytes take no room
  if (*p == 0) {
    *text = p;
    return -1;
  }
  uint32_t cp = 0;
  int len = utf8_decode(&cp, p, bounded_len(reinterpret_cast<const char*>(p)));
  if (len == 0) {  // the text ends inside a character
    *text = p;
    return -1;
  }
  int index = 0;
  if (len > 0) {
    index = lookup_glyph(cp);
  } else {
    // A malformed sequence shows as one space glyph; its bytes up to the one
    // that broke it are passed over (always at least one), so the text only
    // moves forward and the next character starts fresh.
    len = -len;
  }
  *text = p + len;
  return index;
}

void font_prepare_beside(void) {
  // With the embedded index the set-up reads only the code points: done here
  // at once, where a thread of its own would cost more than it saves (and,
  // on a busy machine, be one more thread waiting for a core).
  if (usable_index() != nullptr) {
    font_get();
    return;
  }
  // Never joined: it only sets up the process-wide font, which outlives it.
  try {
    std::thread([] { font_get(); }).detach();
  } catch (const std::system_error&) {
    font_get();
  }
}
