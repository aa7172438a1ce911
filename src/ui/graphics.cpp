// Drawing: the software rasteriser and the standard screen elements, drawn
// into the back buffer of the process's framebuffer (ui/framebuffer.h) with
// the built-in font (ui/font.h).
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

#include <pthread.h>

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <mutex>

#include "platform/platform.h"
#include "ui/font.h"
#include "ui/framebuffer.h"

namespace {

// The process's screen. It is never destroyed: a drawing thread may still be
// at work while the process exits; graphics_close releases all it holds.
union Screen {
  ui::Framebuffer fb;
  Screen() : fb() {}
  ~Screen() {}
} g_screen;
ui::Framebuffer& g_fb = g_screen.fb;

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

// Current colour: the 16.16 values the context keeps, and the 8-bit
// components the rasteriser works with.
// The colour is each thread's own: a test's worker that draws its rows while
// the UI thread draws the button bar never paints in the other's colour.
thread_local uint32_t g_color_fixed[4] = {1, 1, 1, 0x10000};
thread_local uint8_t g_color[4] = {0, 0, 0, 255};
// Held while a primitive writes the back buffer or copies it to a page, so
// that the two threads' drawing, and a flip, never meet halfway.
std::mutex g_draw_mutex;

// At the process's end the screen's helpers are joined (they are done within
// the first frames, or stop at once), so that no thread of the screen outlives
// it unnoticed; the memory stays for any drawing thread still at work.
struct JoinHelpersAtExit {
  ~JoinHelpersAtExit() {
    std::lock_guard<std::mutex> lock(g_draw_mutex);
    g_fb.join_helpers();
  }
} g_join_helpers_at_exit;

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
  *x2 = std::min(*x2, static_cast<long long>(g_fb.width()));
  *y2 = std::min(*y2, static_cast<long long>(g_fb.height()));
  return *x1 < *x2 && *y1 < *y2;
}

inline uint8_t* back_row(long long y) { return g_fb.back_row(y); }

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
  if (g_fb.bytes_per_pixel() == 4) {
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

// Where each framebuffer page may differ from the back buffer, for the
// partial flips: a few rectangles, or anywhere. Under the drawing lock.
struct Stale {
  static constexpr int kMax = 16;
  bool whole = true;
  int n = 0;
  ScreenRect r[kMax];
  void all() {
    whole = true;
    n = 0;
  }
  void clean() {
    whole = false;
    n = 0;
  }
  // Adds a rectangle within the screen; one it meets or touches is merged
  // with it, so that no pixel is copied twice.
  void add(ScreenRect x) {
    if (whole || x.x1 >= x.x2 || x.y1 >= x.y2) return;
    for (int i = 0; i < n;) {
      const ScreenRect& o = r[i];
      if (o.x1 <= x.x2 && x.x1 <= o.x2 && o.y1 <= x.y2 && x.y1 <= o.y2) {
        x = {std::min(o.x1, x.x1), std::min(o.y1, x.y1), std::max(o.x2, x.x2), std::max(o.y2, x.y2)};
        r[i] = r[--n];
        i = 0;
      } else {
        ++i;
      }
    }
    if (n == kMax)
      all();
    else
      r[n++] = x;
  }
};
Stale g_stale[2];

// Shows the back buffer on the hidden page; the drawing lock is held. What
// changed since the last flip is not known: the other page may lack any of it.
void flip_locked() {
  g_fb.flip();
  g_stale[g_fb.shown_page()].clean();
  g_stale[1 - g_fb.shown_page()].all();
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

int graphics_init(void) {
  if (g_fb.is_open()) return 0;
  // The font's set-up reads the whole glyph stream once; it runs beside the
  // framebuffer's, and the first text drawn (or glyph asked for) waits for it.
  font_prepare_beside();
  std::lock_guard<std::mutex> lock(g_draw_mutex);
  return g_fb.open("/dev/graphics/fb0");
}

void graphics_close(void) {
  // A flip still running beside the caller (flip_screen_beside) ends first.
  std::lock_guard<std::mutex> lock(g_draw_mutex);
  g_fb.close();
  g_stale[0].all();
  g_stale[1].all();
}

int screen_width(void) { return g_fb.is_open() ? g_fb.width() : 0; }
int screen_height(void) { return g_fb.is_open() ? g_fb.height() : 0; }

const GGLSurface* graphics_back_buffer(void) { return g_fb.is_open() ? &g_fb.back() : nullptr; }
int graphics_shown_page(void) {
  std::lock_guard<std::mutex> lock(g_draw_mutex);
  return g_fb.shown_page();
}

void set_active_page(int page) {
  if (!g_fb.is_open()) return;
  std::lock_guard<std::mutex> lock(g_draw_mutex);
  g_fb.pan_to(page);
}

void flip_screen(void) {
  if (!g_fb.is_open()) return;
  std::lock_guard<std::mutex> lock(g_draw_mutex);
  flip_locked();
}

void flip_screen_beside(void) {
  if (!g_fb.is_open()) return;
  FlipHandoff handoff;
  if (!start_detached(flip_beside_main, &handoff)) {
    flip_screen();
    return;
  }
  std::unique_lock<std::mutex> lock(handoff.mutex);
  handoff.cv.wait(lock, [&] { return handoff.locked; });
}

void refresh_button_squares(int with_middle) {
  if (!g_fb.is_open()) return;
  const long long w = g_fb.width(), h = g_fb.height(), s = h / 8;
  std::lock_guard<std::mutex> lock(g_draw_mutex);
  g_stale[0].all();
  g_stale[1].all();
  const int page = g_fb.take_hidden_page();
  auto square = [&](long long x) {
    long long x1 = x, y1 = h - s, x2 = x + s, y2 = h;
    if (clip_to_back(&x1, &y1, &x2, &y2)) g_fb.copy_to_page(page, x1, y1, x2, y2);
  };
  square(0);
  square(w - s);
  if (with_middle == 1) square(w / 2 - h / 16);
}

bool button_squares_intact(int with_middle) {
  if (!g_fb.is_open()) return true;
  const long long w = g_fb.width(), h = g_fb.height(), s = h / 8;
  if (s <= 0) return true;
  std::lock_guard<std::mutex> lock(g_draw_mutex);
  g_fb.claim_back();
  g_fb.claim_page(0);
  g_fb.claim_page(1);
  auto same = [&](int page, long long x, long long y) {
    long long x1 = x, y1 = y, x2 = x + s, y2 = y + 1;
    return !clip_to_back(&x1, &y1, &x2, &y2) || g_fb.page_matches_back(page, x1, y, x2 - x1);
  };
  // The first, middle and last rows of each square: another drawer that
  // writes whole rows cannot cover a square without reaching one of them.
  const long long rows[] = {h - s, h - s / 2, h - 1};
  for (int page = 0; page < g_fb.page_count(); ++page) {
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
  if (!g_fb.is_open()) return;
  long long l = x1, t = y1, r = x2, b = y2;
  if (!clip_to_back(&l, &t, &r, &b)) return;
  const uint32_t cr = g_color[0], cg = g_color[1], cb = g_color[2], ca = g_color[3];
  if (ca == 0) return;
  std::lock_guard<std::mutex> lock(g_draw_mutex);
  g_fb.claim_back();
  const int n = static_cast<int>(r - l);
  if (g_fb.bytes_per_pixel() == 4) {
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
  const bool drawing = g_fb.is_open();
  std::unique_lock<std::mutex> lock(g_draw_mutex, std::defer_lock);
  if (drawing) {
    lock.lock();
    g_fb.claim_back();
  }
  long long pen = x;
  const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
  for (int index; (index = font_next_glyph(&p)) >= 0; pen += font->width[index]) {
    if (drawing)
      draw_glyph(index, font->width[index], font->height[index], pen,
                 static_cast<long long>(y) - font->ascent);
  }
  return static_cast<int>(pen);
}

bool text_stands_out(int x, int y, const char* text) {
  if (text == nullptr || !g_fb.is_open()) return true;
  const BitmapFont* font = font_get();
  std::lock_guard<std::mutex> lock(g_draw_mutex);
  g_fb.claim_back();
  const uint32_t ink32 = packed32(g_color[0], g_color[1], g_color[2], 255);
  const uint16_t ink16 = pack565(to5(g_color[0]), to6(g_color[1]), to5(g_color[2]));
  bool covers = false;  // some glyph box lies on the screen
  long long pen = x;
  const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
  // Walks the glyph boxes as draw_text places them; the first pixel of
  // another colour ends the walk (a text on a plain background of another
  // colour stops at its first pixel).
  for (int index; (index = font_next_glyph(&p)) >= 0; pen += font->width[index]) {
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
          if (g_fb.bytes_per_pixel() == 4) {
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
  if (!g_fb.is_open() || surface == nullptr || surface->data == nullptr) return;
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
  g_fb.claim_back();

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
      if (g_fb.bytes_per_pixel() == 4) {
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

// ------------------------------------------------------------ partial flips --

void flip_screen_damaged(const ScreenRect* rects, int n) {
  if (!g_fb.is_open()) return;
  std::lock_guard<std::mutex> lock(g_draw_mutex);
  for (int i = 0; i < n; ++i) {
    const ScreenRect r = clip_screen_rect(rects[i]);
    g_stale[0].add(r);
    g_stale[1].add(r);
  }
  const int page = 1 - g_fb.shown_page();
  Stale& st = g_stale[page];
  if (st.whole) {
    g_fb.flip();  // the same page, copied whole; the other page keeps its account
  } else {
    g_fb.take_hidden_page();
    for (int i = 0; i < st.n; ++i) g_fb.copy_to_page(page, st.r[i].x1, st.r[i].y1, st.r[i].x2, st.r[i].y2);
    g_fb.pan_to(page);
  }
  st.clean();
}

ScreenRect clip_screen_rect(ScreenRect r) {
  long long x1 = r.x1, y1 = r.y1, x2 = r.x2, y2 = r.y2;
  if (!g_fb.is_open() || !clip_to_back(&x1, &y1, &x2, &y2)) return {0, 0, 0, 0};
  return {static_cast<int>(x1), static_cast<int>(y1), static_cast<int>(x2), static_cast<int>(y2)};
}

size_t screen_rect_bytes(ScreenRect r) {
  const ScreenRect c = clip_screen_rect(r);
  return size_t(c.x2 - c.x1) * size_t(c.y2 - c.y1) * size_t(g_fb.bytes_per_pixel());
}

void read_back_rect(ScreenRect r, uint8_t* out) {
  const ScreenRect c = clip_screen_rect(r);
  if (c.x1 == c.x2 || c.y1 == c.y2) return;
  std::lock_guard<std::mutex> lock(g_draw_mutex);
  g_fb.claim_back();
  const size_t bpp = g_fb.bytes_per_pixel(), row = size_t(c.x2 - c.x1) * bpp;
  for (int y = c.y1; y < c.y2; ++y, out += row) memcpy(out, back_row(y) + c.x1 * bpp, row);
}

void write_back_rect(ScreenRect r, const uint8_t* in) {
  const ScreenRect c = clip_screen_rect(r);
  if (c.x1 == c.x2 || c.y1 == c.y2) return;
  std::lock_guard<std::mutex> lock(g_draw_mutex);
  g_fb.claim_back();
  const size_t bpp = g_fb.bytes_per_pixel(), row = size_t(c.x2 - c.x1) * bpp;
  for (int y = c.y1; y < c.y2; ++y, in += row) memcpy(back_row(y) + c.x1 * bpp, in, row);
}
