// Framebuffer, drawing primitives, the built-in font and the standard screen
// elements. Everything is drawn into an off-screen back buffer; flip_screen
// makes it visible on the hidden one of the framebuffer's two pages.
#pragma once

#include <cstddef>
#include <cstdint>

// Pixel formats of a surface.
enum : uint8_t {
  GGL_PIXEL_FORMAT_NONE = 0,
  GGL_PIXEL_FORMAT_RGBA_8888 = 1,  // bytes R, G, B, A
  GGL_PIXEL_FORMAT_RGB_565 = 4,    // red 15-11, green 10-5, blue 4-0
  GGL_PIXEL_FORMAT_A_8 = 8,        // one alpha byte
};

// A rectangle of pixels: a framebuffer page, the back buffer, a glyph or an
// image to blit. stride is in pixels.
struct GGLSurface {
  uint32_t version;  // 32
  uint32_t width;
  uint32_t height;
  int32_t stride;
  uint8_t* data;
  uint8_t format;
  uint8_t rfu[3];
  int32_t reserved;
};

// Stored form of the font: FontHeader, then `count` 32-bit code points, then
// the run-length glyph stream ended by a 0 byte. All words little-endian.
struct FontHeader {
  uint32_t count;      // 7540
  uint32_t ewidth;     // ASCII glyph width, 18
  uint32_t eheight;    // ASCII glyph height, 35
  uint32_t cwidth;     // CJK glyph width, 29
  uint32_t cheight;    // CJK glyph height, 35
};

inline constexpr int kFontGlyphs = 7540;
inline constexpr int kFontAsciiGlyphs = 95;

int graphics_init(void);
void graphics_close(void);
int screen_width(void);
int screen_height(void);

void set_color(int r, int g, int b, int a);
void fill_rect(int x1, int y1, int x2, int y2);
int draw_text(int x, int y, const char* text);
// Whether text drawn with draw_text at (x, y) in the current colour would be
// seen: false when every pixel of the back buffer that its glyph boxes cover
// down to the baseline already has that colour (text drawn in the colour it
// lies on). A text with no glyph on the screen counts as seen: there is
// nothing to judge.
bool text_stands_out(int x, int y, const char* text);
void blit_surface(const GGLSurface* surface, int sx, int sy, int w, int h, int dx, int dy);
int surface_width(const GGLSurface* surface);
int surface_height(const GGLSurface* surface);
void flip_screen(void);
// flip_screen on a thread of its own: returns once that thread holds the
// drawing lock, so the copy (the first write to a page costs the most) runs
// beside the caller's next steps, and any drawing or flip waits until the
// frame is shown. Runs in the caller when no thread can be had.
void flip_screen_beside(void);
void set_active_page(int page);
void get_font_size(int* cwidth, int* cheight, int* ewidth, int* eheight);
int font_glyph_index(const char* text);
int utf8_decode(uint32_t* out, const unsigned char* bytes, int n);
void refresh_button_squares(int with_middle);
// Whether both framebuffer pages still hold the button squares as the back
// buffer has them (the camera tests: the preview library may have drawn over
// them since the last refresh_button_squares).
bool button_squares_intact(int with_middle);

// Standard screen elements.
void set_color_index(int index);
void clear_screen(void);
void fill_screen(int r, int g, int b);
void draw_title(const char* text);
void ui_draw_buttons(const char* left, const char* middle, const char* right);

// Colour-table indices.
enum {
  COLOR_WHITE = 0,
  COLOR_BLACK = 1,
  COLOR_RED = 2,
  COLOR_BLUE = 3,
  COLOR_GREEN = 4,
  COLOR_YELLOW = 5,
  COLOR_BACKGROUND = 6,
  COLOR_MENU_TEXT = 7,
  COLOR_TITLE_BAND = 8,
  COLOR_TITLE_TEXT = 9,
  COLOR_HIGHLIGHT = 10,
  COLOR_HIGHLIGHT_TEXT = 11,
};

// Height of the title band at the top of every screen.
inline constexpr int kTitleHeight = 80;

// ---- read access for the virtual phone, the tests and the benchmarks ----
// The back buffer (nullptr before graphics_init succeeded).
const GGLSurface* graphics_back_buffer(void);
// The page last made visible (0 or 1).
int graphics_shown_page(void);

// ---- partial flips, for screens that change a little at a time ----
// A rectangle of the screen: columns x1 .. x2 - 1, rows y1 .. y2 - 1.
struct ScreenRect {
  int x1, y1, x2, y2;
};
// flip_screen for a frame whose back buffer changed only within the n
// rectangles since the last flip of any kind: only what the hidden page
// lacks is copied there (these rectangles, and those of the flip before,
// which that page has not had yet), then it is panned to. After a whole
// flip, or a copy to a page by other means, the first of these flips copies
// what is still unknown whole.
void flip_screen_damaged(const ScreenRect* rects, int n);
// The rectangle clipped to the screen (empty: x1 == x2 or y1 == y2).
ScreenRect clip_screen_rect(ScreenRect r);
// The back buffer's pixels of r clipped to the screen, row after row in the
// drawing format (screen_rect_bytes of them), and the same written back: a
// drawer takes away what it drew over with them.
size_t screen_rect_bytes(ScreenRect r);
void read_back_rect(ScreenRect r, uint8_t* out);
void write_back_rect(ScreenRect r, const uint8_t* in);
