// Framebuffer, software rasteriser, built-in font and the standard screen
// elements.
//
// The rasteriser is our own: every drawing call writes straight into the
// back buffer (RGB_565 or RGBA_8888 with bytes R, G, B, A), clipped to it.
// Blending is "source alpha, one minus source alpha" per channel:
//
//   out = (src * a + old * (255 - a) + 127) / 255
//
// computed in the channel's own precision (5/6/5 bits for RGB_565, 8 bits
// otherwise), so alpha 255 paints exactly the source and alpha 0 leaves the
// pixel untouched. The alpha byte of an RGBA_8888 pixel is blended the same
// way with the fragment's alpha as its source value.
#include "ui/graphics.h"

#include <fcntl.h>
#include <linux/fb.h>
#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

#include "platform/log.h"
#include "platform/platform.h"
#include "ui/font.h"
#include "ui/font_data.h"

using ft::dev_close;
using ft::dev_ioctl;
using ft::dev_mmap;
using ft::dev_munmap;
using ft::dev_open;

namespace {

// ---------------------------------------------------------------- font --

BitmapFont g_font;
// A stored font is taken only when its header says exactly this.
constexpr FontHeader g_font_header = {kFontGlyphs, kFontAsciiWidth, kFontHeight, kFontCjkWidth, kFontHeight};
// First glyph index of every code point of the Basic Multilingual Plane (0,
// the space glyph, when the font has none), and a sorted list for the few
// code points above it. Built once from the stored table, which keeps its
// GB2312 order.
uint16_t g_bmp_index[0x10000];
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
  font_index_stream(g_stream, g_stream_len, g_font.start);
  release_stream_pages();
  if (g_font.start[kFontGlyphs - 1] == kFontPastEnd)
    LOGE("mmitest glyph stream ends before the last glyph\n");
  build_glyph_index();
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
  if (cp < 0x10000) return g_bmp_index[cp];
  auto it = std::lower_bound(g_wide_index.begin(), g_wide_index.end(), cp,
                             [](const WideEntry& e, uint32_t c) { return e.codepoint < c; });
  return it != g_wide_index.end() && it->codepoint == cp ? it->index : 0;
}

// The decoder never looks at more than 7 bytes, and only compares the length
// available with counts up to 6, so a bounded length gives the same answers
// as the full one without walking the whole rest of the text.
int bounded_len(const char* text) { return static_cast<int>(strnlen(text, 8)); }

// --------------------------------------------------------- framebuffer --

struct FbState {
  bool ready = false;  // graphics_init succeeded
  int fd = -1;
  fb_var_screeninfo vinfo{};
  uint8_t* map = nullptr;
  size_t map_len = 0;
  bool single_page = false;  // the device memory holds one page only
  int bytes = 0;             // per pixel
  size_t row_bytes = 0;      // of the back buffer: xres * bytes
  size_t page_stride = 0;    // bytes per line in the device memory
  size_t page_size = 0;
  // How the device's pixels differ from the drawing format, undone on every
  // copy into a page (the back buffer always holds the drawing format).
  enum Layout { kNative, kBgr565, kBytes32 } layout = kNative;
  uint8_t byte_of[4] = {0, 1, 2, 3};  // kBytes32: device byte of R, G, B, A
  GGLSurface page[2]{};
  GGLSurface back{};
  int shown = 0;
};
FbState g_fb;

// Starts a thread that is never joined; false when none can be had.
bool start_detached(void* (*body)(void*), void* arg) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  pthread_t t;
  const bool started = pthread_create(&t, &attr, body, arg) == 0;
  pthread_attr_destroy(&attr);
  return started;
}

// ---- populating the frame memory ahead of the first frames ----
//
// The first write to each page of fresh memory costs a page fault; for the
// back buffer and the two framebuffer pages (often fresh shared memory) that
// is most of what the first frames cost. Helper threads, one per frame, write
// each page of it once, ahead of the first frames, while the main thread
// goes on with start-up. They only take page faults, each of which holds the
// address space's lock (if at all) for that one fault, so the main thread's
// own mapping changes (thread stacks, heap) never queue behind them, as they
// would behind madvise(MADV_POPULATE_WRITE), which holds it throughout. A
// frame's first writer claims it: the helper stops and lets go before anyone
// draws or copies there, so no byte is ever written by both at once. Each
// touch writes back the byte it read: the page shown at start keeps its
// pixels.
struct PrefaultRange {
  uint8_t* begin = nullptr;
  size_t len = 0;
  bool backwards = false;  // from its end: the first writer starts at the top
  std::atomic<bool> stop{false};
  std::atomic<bool> done{true};  // no helper at work on it
};
// Page 0, page 1, the back buffer. Never destroyed: a helper may still be at
// work when the process exits.
enum { kPrefaultBack = 2, kPrefaultRanges = 3 };
PrefaultRange* const g_prefault = new PrefaultRange[kPrefaultRanges];

void* prefault_main(void* arg) {
  PrefaultRange& r = *static_cast<PrefaultRange*>(arg);
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  // One byte per page-sized step from one end, and the far end's byte: every
  // page that holds part of the range is written, and nothing outside it.
  for (size_t off = 0; off < r.len && !r.stop.load(std::memory_order_relaxed); off += page) {
    volatile uint8_t* p = r.backwards ? r.begin + (r.len - 1 - off) : r.begin + off;
    *p = *p;
  }
  if (!r.stop.load(std::memory_order_relaxed)) {
    volatile uint8_t* p = r.backwards ? r.begin : r.begin + r.len - 1;
    *p = *p;
  }
  r.done.store(true, std::memory_order_release);
  r.done.notify_all();
  return nullptr;
}

void start_prefault() {
  PrefaultRange* r = g_prefault;
  r[0].begin = g_fb.page[0].data;
  r[0].len = g_fb.page_size;
  r[1].begin = g_fb.page[1].data;
  r[1].len = g_fb.single_page ? 0 : g_fb.page_size;  // one page: it is page 0
  r[1].backwards = true;
  r[kPrefaultBack].begin = g_fb.back.data;
  r[kPrefaultBack].len = g_fb.row_bytes * g_fb.vinfo.yres;
  r[kPrefaultBack].backwards = true;
  // The back buffer first: the first frame is drawn there before it is copied.
  for (int i : {int{kPrefaultBack}, 1, 0}) {
    if (r[i].len == 0) continue;
    r[i].stop.store(false, std::memory_order_relaxed);
    r[i].done.store(false, std::memory_order_relaxed);
    // Without a helper the frame's first writer faults its pages in itself.
    if (!start_detached(prefault_main, &r[i])) r[i].done.store(true, std::memory_order_relaxed);
  }
}

// Before the first write to a frame (page 0 or 1, or kPrefaultBack): stops
// its helper and waits until it has let go.
inline void claim(int range) {
  PrefaultRange& r = g_prefault[range];
  if (r.done.load(std::memory_order_acquire)) return;
  r.stop.store(true, std::memory_order_relaxed);
  r.done.wait(false, std::memory_order_acquire);
}

// With room for one page only, both pages are page 0's memory.
inline void claim_page(int page) { claim(g_fb.single_page ? 0 : page); }

// The back buffer's pixels, from the heap. The whole 2 MB stretches of a
// large one are given huge pages where the kernel offers them on request:
// one fault each instead of 512. The rest keeps small pages, so the frame
// takes no more memory than its size.
uint8_t* alloc_back_buffer(size_t size) {
  constexpr size_t kHuge = 2 * 1024 * 1024;
  if (size < kHuge) return static_cast<uint8_t*>(malloc(size));
  void* p = nullptr;
  if (posix_memalign(&p, kHuge, size) != 0) return nullptr;
#ifdef MADV_HUGEPAGE
  (void)madvise(p, size / kHuge * kHuge, MADV_HUGEPAGE);
#endif
  return static_cast<uint8_t*>(p);
}

// Stops the helpers and waits until they no longer touch the mappings.
void stop_prefault() {
  for (int i = 0; i < kPrefaultRanges; ++i) claim(i);
}

// Current colour: the 16.16 values the context keeps, and the 8-bit
// components the rasteriser works with.
// The colour is each thread's own: a test's worker that draws its rows while
// the UI thread draws the button bar never paints in the other's colour.
thread_local uint32_t g_color_fixed[4] = {1, 1, 1, 0x10000};
thread_local uint8_t g_color[4] = {0, 0, 0, 255};
// Held while a primitive writes the back buffer or copies it to a page, so
// that the two threads' drawing, and a flip, never meet halfway.
std::mutex g_draw_mutex;

inline uint32_t blend(uint32_t src, uint32_t old, uint32_t a) {
  return (src * a + old * (255 - a) + 127) / 255;
}

inline uint16_t pack565(uint32_t r5, uint32_t g6, uint32_t b5) {
  return static_cast<uint16_t>(r5 << 11 | g6 << 5 | b5);
}
inline uint32_t to5(uint32_t c) { return (c * 31 + 127) / 255; }
inline uint32_t to6(uint32_t c) { return (c * 63 + 127) / 255; }

// Blends one fragment (8-bit r, g, b, alpha a) into a destination pixel.
inline void blend_px32(uint8_t* d, uint32_t r, uint32_t g, uint32_t b, uint32_t a) {
  d[0] = static_cast<uint8_t>(blend(r, d[0], a));
  d[1] = static_cast<uint8_t>(blend(g, d[1], a));
  d[2] = static_cast<uint8_t>(blend(b, d[2], a));
  d[3] = static_cast<uint8_t>(blend(a, d[3], a));
}
// The same with the source already in 5/6/5 bits.
inline void blend_px16(uint16_t* d, uint32_t r5, uint32_t g6, uint32_t b5, uint32_t a) {
  uint32_t o = *d;
  *d = pack565(blend(r5, o >> 11, a), blend(g6, (o >> 5) & 0x3F, a), blend(b5, o & 0x1F, a));
}

inline uint32_t packed32(uint32_t r, uint32_t g, uint32_t b, uint32_t a) {
  uint8_t px[4] = {static_cast<uint8_t>(r), static_cast<uint8_t>(g), static_cast<uint8_t>(b),
                   static_cast<uint8_t>(a)};
  uint32_t v;
  memcpy(&v, px, 4);
  return v;
}

// Clips the half-open rectangle to the back buffer; false when nothing is left.
bool clip_to_back(long long* x1, long long* y1, long long* x2, long long* y2) {
  *x1 = std::max(*x1, 0LL);
  *y1 = std::max(*y1, 0LL);
  *x2 = std::min(*x2, static_cast<long long>(g_fb.vinfo.xres));
  *y2 = std::min(*y2, static_cast<long long>(g_fb.vinfo.yres));
  return *x1 < *x2 && *y1 < *y2;
}

inline uint8_t* back_row(long long y) {
  return g_fb.back.data + static_cast<size_t>(y) * g_fb.row_bytes;
}

// Draws glyph `index` (w x h, row-major, stride w, every value 0 or 255, as
// the decoder writes them) with its top left corner at (left, top): 255 sets
// the pixel to the current colour, 0 leaves it. Each pixel is a branch-free
// select between the ink and what is there. A glyph wholly off the screen is
// not even decoded.
void draw_glyph(int index, int w, int h, long long left, long long top) {
  long long x1 = left, y1 = top, x2 = left + w, y2 = top + h;
  if (!clip_to_back(&x1, &y1, &x2, &y2)) return;
  const uint8_t* bits = font_glyph(index);
  if (bits == nullptr) return;
  const int n = static_cast<int>(x2 - x1);
  const uint8_t* src = bits + (y1 - top) * w + (x1 - left);
  if (g_fb.bytes == 4) {
    const uint32_t ink = packed32(g_color[0], g_color[1], g_color[2], 255);
    for (long long y = y1; y < y2; ++y, src += w) {
      uint32_t* d = reinterpret_cast<uint32_t*>(back_row(y)) + x1;
      for (int i = 0; i < n; ++i) {
        const uint32_t m = 0u - (uint32_t{src[i]} >> 7);
        d[i] = (ink & m) | (d[i] & ~m);
      }
    }
  } else {
    const uint32_t ink = pack565(to5(g_color[0]), to6(g_color[1]), to5(g_color[2]));
    for (long long y = y1; y < y2; ++y, src += w) {
      uint16_t* d = reinterpret_cast<uint16_t*>(back_row(y)) + x1;
      for (int i = 0; i < n; ++i) {
        const uint32_t m = 0u - (uint32_t{src[i]} >> 7);
        d[i] = static_cast<uint16_t>((ink & m) | (d[i] & ~m));
      }
    }
  }
}

void pan_to(int page) {
  g_fb.vinfo.yoffset = g_fb.single_page ? 0 : static_cast<uint32_t>(page) * g_fb.vinfo.yres;
  if (dev_ioctl(g_fb.fd, FBIOPAN_DISPLAY, &g_fb.vinfo) < 0) perror("active fb swap failed");
}

// The drawing format is RGB_565 with red in the top bits, or bytes R, G, B, A.
// A driver that declares its channels elsewhere (red in the low bits of a
// 16-bit pixel, or blue first in a 32-bit one) would show red as blue; its
// layout is recognised here and the pixels are rearranged on the way to the
// page. A layout that is neither, or none declared at all, is taken as the
// drawing format.
void detect_layout(const fb_var_screeninfo& v) {
  g_fb.layout = FbState::kNative;
  if (g_fb.bytes == 2) {
    if (v.red.offset == 0 && v.red.length == 5 && v.green.offset == 5 && v.green.length == 6 &&
        v.blue.offset == 11 && v.blue.length == 5)
      g_fb.layout = FbState::kBgr565;
    return;
  }
  const fb_bitfield* rgb[3] = {&v.red, &v.green, &v.blue};
  bool used[4] = {false, false, false, false};
  for (int c = 0; c < 3; ++c) {
    if (rgb[c]->length != 8 || rgb[c]->offset % 8 != 0 || rgb[c]->offset > 24) return;
    const uint32_t at = rgb[c]->offset / 8;
    if (used[at]) return;
    used[at] = true;
    g_fb.byte_of[c] = static_cast<uint8_t>(at);
  }
  if (g_fb.byte_of[0] == 0 && g_fb.byte_of[1] == 1 && g_fb.byte_of[2] == 2) return;
  for (uint8_t at = 0; at < 4; ++at)
    if (!used[at]) g_fb.byte_of[3] = at;
  g_fb.layout = FbState::kBytes32;
}

// Copies n pixels of the drawing format into the device's layout.
void copy_pixels(uint8_t* dst, const uint8_t* src, size_t n) {
  switch (g_fb.layout) {
    case FbState::kNative:
      memcpy(dst, src, n * g_fb.bytes);
      return;
    case FbState::kBgr565:
      for (size_t i = 0; i < n; ++i) {
        uint16_t v;
        memcpy(&v, src + 2 * i, 2);
        v = static_cast<uint16_t>(v >> 11 | (v & 0x07E0) | v << 11);
        memcpy(dst + 2 * i, &v, 2);
      }
      return;
    case FbState::kBytes32: {
      const uint8_t* at = g_fb.byte_of;
      for (size_t i = 0; i < n; ++i, src += 4, dst += 4) {
        uint8_t px[4];
        px[at[0]] = src[0];
        px[at[1]] = src[1];
        px[at[2]] = src[2];
        px[at[3]] = src[3];
        memcpy(dst, px, 4);
      }
      return;
    }
  }
}

void copy_rows_to_page(uint8_t* page, long long x1, long long x2, long long y1, long long y2) {
  for (long long y = y1; y < y2; ++y)
    copy_pixels(page + static_cast<size_t>(y) * g_fb.page_stride + x1 * g_fb.bytes,
                back_row(y) + x1 * g_fb.bytes, static_cast<size_t>(x2 - x1));
}

struct Rgb {
  uint8_t r, g, b;
};
const Rgb kColorTable[] = {
    {255, 255, 255},  // 0 white: button labels
    {0, 0, 0},        // 1 black
    {255, 0, 0},      // 2 red: fail button, failed result
    {0, 0, 255},      // 3 blue: middle button
    {0, 255, 0},      // 4 green: pass button, passed result
    {255, 255, 0},    // 5 yellow
    {33, 16, 28},     // 6 background
    {255, 255, 255},  // 7 white: menu text
    {62, 30, 51},     // 8 title band
    {235, 214, 228},  // 9 title text
    {201, 143, 182},  // 10 menu highlight bar
    {17, 9, 14},      // 11 highlighted menu text
};

}  // namespace

// ------------------------------------------------------------ font API --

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

void font_decode_glyph(const unsigned char* stream, size_t len, FontStreamStart start,
                       uint8_t* pixels, size_t count) {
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
  if (utf8_decode(&cp, reinterpret_cast<const unsigned char*>(text), bounded_len(text)) <= 0)
    return 0;
  return lookup_glyph(cp);
}

void get_font_size(int* cwidth, int* cheight, int* ewidth, int* eheight) {
  if (cwidth != nullptr) *cwidth = static_cast<int>(g_font_header.cwidth);
  if (cheight != nullptr) *cheight = static_cast<int>(g_font_header.cheight);
  if (ewidth != nullptr) *ewidth = static_cast<int>(g_font_header.ewidth);
  if (eheight != nullptr) *eheight = static_cast<int>(g_font_header.eheight);
}

// ------------------------------------------------------- framebuffer API --

namespace {

void* font_main(void*) {
  font_get();
  return nullptr;
}

// The font's set-up reads the whole glyph stream once; it runs beside the
// framebuffer's, and the first text drawn (or glyph asked for) waits for it.
void build_font_beside() {
  if (!start_detached(font_main, nullptr)) font_get();
}

}  // namespace

int graphics_init(void) {
  if (g_fb.ready) return 0;
  build_font_beside();

  g_fb.fd = dev_open("/dev/graphics/fb0", O_RDWR);
  if (g_fb.fd < 0) {
    perror("cannot open fb0");
    g_fb.fd = -1;
    graphics_close();
    return -1;
  }
  perror("can open fb0");

  fb_fix_screeninfo finfo{};
  if (dev_ioctl(g_fb.fd, FBIOGET_FSCREENINFO, &finfo) < 0 ||
      dev_ioctl(g_fb.fd, FBIOGET_VSCREENINFO, &g_fb.vinfo) < 0) {
    perror("failed to get fb0 info");
    dev_close(g_fb.fd);
    g_fb.fd = -1;
    graphics_close();
    return -1;
  }
  const uint32_t xres = g_fb.vinfo.xres, yres = g_fb.vinfo.yres;
  if (xres == 0 || yres == 0 || xres > 16384 || yres > 16384) {
    errno = EINVAL;
    perror("failed to get fb0 info");
    dev_close(g_fb.fd);
    g_fb.fd = -1;
    graphics_close();
    return -1;
  }
  g_fb.bytes = g_fb.vinfo.bits_per_pixel == 16 ? 2 : 4;
  g_fb.row_bytes = size_t{xres} * g_fb.bytes;
  // Lines in the device memory are normally exactly one row of pixels; a
  // driver that pads them gets its own line length honoured.
  g_fb.page_stride = finfo.line_length >= g_fb.row_bytes && finfo.line_length % g_fb.bytes == 0
                         ? finfo.line_length
                         : g_fb.row_bytes;
  g_fb.page_size = g_fb.page_stride * yres;
  detect_layout(g_fb.vinfo);
  if (g_fb.layout != FbState::kNative)
    LOGD("mmitest framebuffer channels red %u, green %u, blue %u: pixels rearranged for the device\n",
         g_fb.vinfo.red.offset, g_fb.vinfo.green.offset, g_fb.vinfo.blue.offset);

  void* map = dev_mmap(finfo.smem_len, PROT_READ | PROT_WRITE, MAP_SHARED, g_fb.fd, 0);
  if (map == MAP_FAILED || map == nullptr || finfo.smem_len < g_fb.page_size) {
    // Memory too small for even one page is as unusable as no mapping.
    if (map != MAP_FAILED && map != nullptr) {
      dev_munmap(map, finfo.smem_len);
      errno = ENOMEM;
    }
    perror("failed to mmap framebuffer");
    dev_close(g_fb.fd);
    g_fb.fd = -1;
    graphics_close();
    return -1;
  }
  g_fb.map = static_cast<uint8_t*>(map);
  g_fb.map_len = finfo.smem_len;
  // With room for one page only, both pages are that page: every frame is
  // copied over the one shown, and the display is never panned away from it.
  g_fb.single_page = finfo.smem_len < 2 * g_fb.page_size;
  if (g_fb.single_page)
    LOGE("mmitest framebuffer memory %u bytes holds one page of %zu only\n", finfo.smem_len,
         g_fb.page_size);

  const uint8_t format =
      g_fb.bytes == 2 ? GGL_PIXEL_FORMAT_RGB_565 : GGL_PIXEL_FORMAT_RGBA_8888;
  for (int i = 0; i < 2; ++i) {
    GGLSurface& s = g_fb.page[i];
    s = {};
    s.version = sizeof(GGLSurface);
    s.width = xres;
    s.height = yres;
    s.stride = static_cast<int32_t>(g_fb.page_stride / g_fb.bytes);
    s.data = g_fb.map + (g_fb.single_page ? 0 : i * g_fb.page_size);
    s.format = format;
  }

  uint8_t* pixels = alloc_back_buffer(g_fb.row_bytes * yres);
  if (pixels == nullptr) {
    LOGE("mmitest no memory for the back buffer" ERRNO_FMT "\n", ERRNO_ARGS);
    dev_close(g_fb.fd);
    g_fb.fd = -1;
    graphics_close();
    return -1;
  }
  g_fb.back = {};
  g_fb.back.version = sizeof(GGLSurface);
  g_fb.back.width = xres;
  g_fb.back.height = yres;
  g_fb.back.stride = static_cast<int32_t>(xres);
  g_fb.back.data = pixels;
  g_fb.back.format = format;
  fprintf(stderr, "framebuffer: fd %d (%d x %d)\n", g_fb.fd, static_cast<int>(xres),
          static_cast<int>(yres));

  g_fb.shown = 0;
  set_active_page(0);
  g_fb.ready = true;
  start_prefault();
  return 0;
}

void graphics_close(void) {
  // A flip still running beside the caller (flip_screen_beside) ends first.
  std::lock_guard<std::mutex> lock(g_draw_mutex);
  stop_prefault();
  g_fb.ready = false;
  if (g_fb.fd >= 0) dev_close(g_fb.fd);
  g_fb.fd = -1;
  free(g_fb.back.data);
  g_fb.back = {};
  if (g_fb.map != nullptr) dev_munmap(g_fb.map, g_fb.map_len);
  g_fb.map = nullptr;
  g_fb.map_len = 0;
  g_fb.page[0] = g_fb.page[1] = {};
}

int screen_width(void) { return g_fb.ready ? static_cast<int>(g_fb.vinfo.xres) : 0; }
int screen_height(void) { return g_fb.ready ? static_cast<int>(g_fb.vinfo.yres) : 0; }

const GGLSurface* graphics_back_buffer(void) { return g_fb.ready ? &g_fb.back : nullptr; }
int graphics_shown_page(void) {
  std::lock_guard<std::mutex> lock(g_draw_mutex);
  return g_fb.shown;
}

void set_active_page(int page) {
  if (g_fb.fd < 0) return;
  std::lock_guard<std::mutex> lock(g_draw_mutex);
  pan_to(page);
}

namespace {

// Shows the back buffer on the hidden page; the drawing lock is held.
void flip_locked() {
  g_fb.shown = 1 - g_fb.shown;
  claim(kPrefaultBack);
  claim_page(g_fb.shown);
  uint8_t* page = g_fb.page[g_fb.shown].data;
  if (g_fb.page_stride == g_fb.row_bytes && g_fb.layout == FbState::kNative)
    memcpy(page, g_fb.back.data, g_fb.row_bytes * g_fb.vinfo.yres);
  else
    copy_rows_to_page(page, 0, g_fb.vinfo.xres, 0, g_fb.vinfo.yres);
  if (g_fb.fd >= 0) pan_to(g_fb.shown);
}

// The caller of flip_screen_beside waits here until the flip's thread holds
// the drawing lock.
struct FlipHandoff {
  std::mutex mutex;
  std::condition_variable cv;
  bool locked = false;
};

void* flip_beside_main(void* arg) {
  auto* handoff = static_cast<FlipHandoff*>(arg);
  std::lock_guard<std::mutex> draw(g_draw_mutex);
  {
    std::lock_guard<std::mutex> lock(handoff->mutex);
    handoff->locked = true;
    handoff->cv.notify_one();
  }  // the caller's handoff is not touched after this
  flip_locked();
  return nullptr;
}

}  // namespace

void flip_screen(void) {
  if (!g_fb.ready) return;
  std::lock_guard<std::mutex> lock(g_draw_mutex);
  flip_locked();
}

void flip_screen_beside(void) {
  if (!g_fb.ready) return;
  FlipHandoff handoff;
  if (!start_detached(flip_beside_main, &handoff)) {
    flip_screen();
    return;
  }
  std::unique_lock<std::mutex> lock(handoff.mutex);
  handoff.cv.wait(lock, [&] { return handoff.locked; });
}

void refresh_button_squares(int with_middle) {
  if (!g_fb.ready) return;
  const long long w = g_fb.vinfo.xres, h = g_fb.vinfo.yres, s = h / 8;
  std::lock_guard<std::mutex> lock(g_draw_mutex);
  g_fb.shown = 1 - g_fb.shown;
  claim(kPrefaultBack);
  claim_page(g_fb.shown);
  uint8_t* page = g_fb.page[g_fb.shown].data;
  auto square = [&](long long x) {
    long long x1 = x, y1 = h - s, x2 = x + s, y2 = h;
    if (clip_to_back(&x1, &y1, &x2, &y2)) copy_rows_to_page(page, x1, x2, y1, y2);
  };
  square(0);
  square(w - s);
  if (with_middle == 1) square(w / 2 - h / 16);
}

bool button_squares_intact(int with_middle) {
  if (!g_fb.ready) return true;
  const long long w = g_fb.vinfo.xres, h = g_fb.vinfo.yres, s = h / 8;
  if (s <= 0) return true;
  std::lock_guard<std::mutex> lock(g_draw_mutex);
  claim(kPrefaultBack);
  claim_page(0);
  claim_page(1);
  // A row of a square in the page's own pixel form, as the copy writes it.
  uint8_t want[4096 * 4];
  auto same = [&](const uint8_t* page, long long x, long long y) {
    long long x1 = x, y1 = y, x2 = x + s, y2 = y + 1;
    if (!clip_to_back(&x1, &y1, &x2, &y2)) return true;
    for (long long from = x1; from < x2;) {
      const long long n = std::min<long long>(x2 - from, static_cast<long long>(sizeof want) / 4);
      copy_pixels(want, back_row(y) + from * g_fb.bytes, static_cast<size_t>(n));
      if (memcmp(page + static_cast<size_t>(y) * g_fb.page_stride + from * g_fb.bytes, want,
                 static_cast<size_t>(n) * g_fb.bytes) != 0)
        return false;
      from += n;
    }
    return true;
  };
  // The first, middle and last rows of each square: another drawer that
  // writes whole rows cannot cover a square without reaching one of them.
  const long long rows[] = {h - s, h - s / 2, h - 1};
  for (int p = 0; p < (g_fb.single_page ? 1 : 2); ++p) {
    const uint8_t* page = g_fb.page[p].data;
    for (long long y : rows) {
      if (!same(page, 0, y) || !same(page, w - s, y)) return false;
      if (with_middle == 1 && !same(page, w / 2 - h / 16, y)) return false;
    }
  }
  return true;
}

void set_color(int r, int g, int b, int a) {
  const int in[4] = {r, g, b, a};
  for (int i = 0; i < 4; ++i) {
    int c = std::clamp(in[i], 0, 255);
    g_color[i] = static_cast<uint8_t>(c);
    g_color_fixed[i] = static_cast<uint32_t>(c) * 257 + 1;
  }
}

void fill_rect(int x1, int y1, int x2, int y2) {
  if (!g_fb.ready) return;
  long long l = x1, t = y1, r = x2, b = y2;
  if (!clip_to_back(&l, &t, &r, &b)) return;
  const uint32_t cr = g_color[0], cg = g_color[1], cb = g_color[2], ca = g_color[3];
  if (ca == 0) return;
  std::lock_guard<std::mutex> lock(g_draw_mutex);
  claim(kPrefaultBack);
  const int n = static_cast<int>(r - l);
  if (g_fb.bytes == 4) {
    if (ca == 255) {
      const uint32_t v = packed32(cr, cg, cb, 255);
      uint8_t* first = back_row(t) + l * 4;
      for (int i = 0; i < n; ++i) memcpy(first + 4 * i, &v, 4);
      for (long long y = t + 1; y < b; ++y) memcpy(back_row(y) + l * 4, first, size_t(n) * 4);
      return;
    }
    for (long long y = t; y < b; ++y) {
      uint8_t* d = back_row(y) + l * 4;
      for (int i = 0; i < n; ++i, d += 4) blend_px32(d, cr, cg, cb, ca);
    }
  } else {
    const uint32_t r5 = to5(cr), g6 = to6(cg), b5 = to5(cb);
    if (ca == 255) {
      const uint16_t v = pack565(r5, g6, b5);
      uint16_t* first = reinterpret_cast<uint16_t*>(back_row(t)) + l;
      for (int i = 0; i < n; ++i) first[i] = v;
      for (long long y = t + 1; y < b; ++y) memcpy(back_row(y) + l * 2, first, size_t(n) * 2);
      return;
    }
    for (long long y = t; y < b; ++y) {
      uint16_t* d = reinterpret_cast<uint16_t*>(back_row(y)) + l;
      for (int i = 0; i < n; ++i) blend_px16(d + i, r5, g6, b5, ca);
    }
  }
}

int draw_text(int x, int y, const char* text) {
  if (text == nullptr) return x;
  const BitmapFont* font = font_get();
  const bool drawing = g_fb.ready;
  std::unique_lock<std::mutex> lock(g_draw_mutex, std::defer_lock);
  if (drawing) {
    lock.lock();
    claim(kPrefaultBack);
  }
  long long pen = x;
  const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
  while (*p != 0) {
    if (*p < 32) {  // control bytes take no room
      ++p;
      continue;
    }
    uint32_t cp = 0;
    int len = utf8_decode(&cp, p, bounded_len(reinterpret_cast<const char*>(p)));
    if (len == 0) break;  // the text ends inside a character
    int index = 0;
    if (len > 0) {
      index = lookup_glyph(cp);
    } else {
      // A malformed sequence shows as one space glyph; its bytes up to the
      // one that broke it are passed over (always at least one), so the text
      // only moves forward and the next character starts fresh.
      len = -len;
    }
    if (drawing)
      draw_glyph(index, font->width[index], font->height[index], pen,
                 static_cast<long long>(y) - font->ascent);
    p += len;
    pen += font->width[index];
  }
  return static_cast<int>(pen);
}

bool text_stands_out(int x, int y, const char* text) {
  if (text == nullptr || !g_fb.ready) return true;
  const BitmapFont* font = font_get();
  std::lock_guard<std::mutex> lock(g_draw_mutex);
  claim(kPrefaultBack);
  const uint32_t ink32 = packed32(g_color[0], g_color[1], g_color[2], 255);
  const uint16_t ink16 = pack565(to5(g_color[0]), to6(g_color[1]), to5(g_color[2]));
  bool covers = false;  // some glyph box lies on the screen
  long long pen = x;
  const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
  // Walks the glyph boxes as draw_text places them; the first pixel of
  // another colour ends the walk (a text on a plain background of another
  // colour stops at its first pixel).
  while (*p != 0) {
    if (*p < 32) {
      ++p;
      continue;
    }
    uint32_t cp = 0;
    int len = utf8_decode(&cp, p, bounded_len(reinterpret_cast<const char*>(p)));
    if (len == 0) break;
    int index = len > 0 ? lookup_glyph(cp) : 0;
    if (len < 0) len = -len;
    // From the top of the box down to the baseline: what lies below it is
    // the next text row's, and only descenders reach it.
    long long x1 = pen, y1 = static_cast<long long>(y) - font->ascent;
    long long x2 = x1 + font->width[index];
    long long y2 = std::min<long long>(y1 + font->height[index], static_cast<long long>(y) + 1);
    if (clip_to_back(&x1, &y1, &x2, &y2)) {
      covers = true;
      for (long long row = y1; row < y2; ++row) {
        const uint8_t* d = back_row(row);
        for (long long col = x1; col < x2; ++col) {
          if (g_fb.bytes == 4) {
            // alpha aside: a pixel shows its colour whatever its alpha byte
            if (memcmp(d + col * 4, &ink32, 3) != 0) return true;
          } else {
            uint16_t v;
            memcpy(&v, d + col * 2, 2);
            if (v != ink16) return true;
          }
        }
      }
    }
    p += len;
    pen += font->width[index];
  }
  return !covers;
}

int surface_width(const GGLSurface* surface) {
  return surface != nullptr ? static_cast<int>(surface->width) : 0;
}
int surface_height(const GGLSurface* surface) {
  return surface != nullptr ? static_cast<int>(surface->height) : 0;
}

void blit_surface(const GGLSurface* surface, int sx, int sy, int w, int h, int dx, int dy) {
  if (!g_fb.ready || surface == nullptr || surface->data == nullptr) return;
  const long long sw = surface->width, sh = surface->height, stride = surface->stride;
  if (stride < sw) return;
  // Destination pixel (X, Y) takes source pixel (X + sx - dx, Y + sy - dy);
  // pixels whose source lies outside the surface are not drawn.
  const long long ox = static_cast<long long>(sx) - dx, oy = static_cast<long long>(sy) - dy;
  long long x1 = std::max<long long>(dx, -ox), y1 = std::max<long long>(dy, -oy);
  long long x2 = std::min<long long>(static_cast<long long>(dx) + w, sw - ox);
  long long y2 = std::min<long long>(static_cast<long long>(dy) + h, sh - oy);
  if (!clip_to_back(&x1, &y1, &x2, &y2)) return;
  std::lock_guard<std::mutex> lock(g_draw_mutex);
  claim(kPrefaultBack);

  const uint8_t fmt = surface->format;
  int src_bytes = fmt == GGL_PIXEL_FORMAT_RGBA_8888 ? 4
                  : fmt == GGL_PIXEL_FORMAT_RGB_565 ? 2
                  : fmt == GGL_PIXEL_FORMAT_A_8     ? 1
                                                    : 0;
  if (src_bytes == 0) return;
  for (long long y = y1; y < y2; ++y) {
    const uint8_t* s = surface->data + static_cast<size_t>((y + oy) * stride + x1 + ox) * src_bytes;
    for (long long x = x1; x < x2; ++x, s += src_bytes) {
      uint32_t r, g, b, a;
      if (fmt == GGL_PIXEL_FORMAT_RGBA_8888) {
        r = s[0], g = s[1], b = s[2], a = s[3];
      } else if (fmt == GGL_PIXEL_FORMAT_RGB_565) {
        uint32_t v = uint32_t{s[0]} | uint32_t{s[1]} << 8;
        uint32_t r5 = v >> 11, g6 = (v >> 5) & 0x3F, b5 = v & 0x1F;
        r = r5 << 3 | r5 >> 2, g = g6 << 2 | g6 >> 4, b = b5 << 3 | b5 >> 2, a = 255;
      } else {
        r = g_color[0], g = g_color[1], b = g_color[2], a = s[0];
      }
      if (a == 0) continue;
      if (g_fb.bytes == 4) {
        uint8_t* d = back_row(y) + x * 4;
        if (a == 255) {
          uint32_t v = packed32(r, g, b, 255);
          memcpy(d, &v, 4);
        } else {
          blend_px32(d, r, g, b, a);
        }
      } else {
        uint16_t* d = reinterpret_cast<uint16_t*>(back_row(y)) + x;
        if (fmt == GGL_PIXEL_FORMAT_RGB_565) {
          *d = static_cast<uint16_t>(uint32_t{s[0]} | uint32_t{s[1]} << 8);  // same format: copy
        } else if (a == 255) {
          *d = pack565(to5(r), to6(g), to5(b));
        } else {
          blend_px16(d, to5(r), to6(g), to5(b), a);
        }
      }
    }
  }
}

// ------------------------------------------------- standard screen elements --

void set_color_index(int index) {
  Rgb c = index >= 0 && index < static_cast<int>(sizeof(kColorTable) / sizeof(kColorTable[0]))
              ? kColorTable[index]
              : Rgb{0, 0, 0};
  set_color(c.r, c.g, c.b, 255);
}

void clear_screen(void) {
  set_color_index(COLOR_BACKGROUND);
  fill_rect(0, 0, screen_width(), screen_height());
}

void fill_screen(int r, int g, int b) {
  set_color(r, g, b, 255);
  fill_rect(0, 0, screen_width(), screen_height());
}

void draw_title(const char* text) {
  int cwidth, cheight, ewidth, eheight;
  get_font_size(&cwidth, &cheight, &ewidth, &eheight);
  set_color_index(COLOR_TITLE_BAND);
  fill_rect(0, 0, screen_width(), kTitleHeight);
  set_color_index(COLOR_TITLE_TEXT);
  const bool seen = text_stands_out(0, cheight / 2 + 40, text);
  draw_text(0, cheight / 2 + 40, text);
  ft::platform().text_shown(1, text, seen);
}

void ui_draw_buttons(const char* left, const char* middle, const char* right) {
  int cwidth, cheight, ewidth, eheight;
  get_font_size(&cwidth, &cheight, &ewidth, &eheight);
  const int w = screen_width(), h = screen_height();
  const int b = h / 8, s = h / 16;
  const int label_y = h - s + cheight / 2;
  if (left != nullptr) {
    set_color_index(COLOR_GREEN);
    fill_rect(0, h - b, b, h);
    set_color_index(COLOR_WHITE);
    draw_text(s - cwidth, label_y, left);
  }
  if (right != nullptr) {
    set_color_index(COLOR_RED);
    fill_rect(w - b, h - b, w, h);
    set_color_index(COLOR_WHITE);
    draw_text(w - b + s - cwidth, label_y, right);
  }
  if (middle != nullptr) {
    set_color_index(COLOR_BLUE);
    fill_rect(w / 2 - s, h - b, w / 2 + s, h);
    set_color_index(COLOR_WHITE);
    size_t len = strlen(middle);
    int o = len == 15 ? 5 * cwidth / 2 : len == 9 ? 3 * cwidth / 2 : cwidth;
    draw_text(w / 2 - o, label_y, middle);
  }
}
