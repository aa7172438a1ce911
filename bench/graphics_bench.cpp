// Font decoding, glyph lookup, page flip and text drawing, each against a
// baseline measured in the same run.
#include <benchmark/benchmark.h>
#include <sys/mman.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "root_menu_glyphs.h"
#include "sim/app_platform.h"
#include "sim/framebuffer.h"
#include "ui/font.h"
#include "ui/font_data.h"
#include "ui/graphics.h"

namespace {

// A 720 x 1280 x 32 screen for one benchmark; when another benchmark of the
// same run already brought the graphics up, that screen is used as it is.
class GfxSession {
 public:
  GfxSession() {
    if (graphics_back_buffer() != nullptr) return;
    fb_ = std::make_unique<sim::Framebuffer>(720, 1280, 32);
    app_ = std::make_unique<sim::AppPlatform>("/nonexistent", std::vector<sim::DeviceSpec>{fb_->spec()},
                                              -1);
    app_->install();
    ok_ = graphics_init() == 0;
  }
  ~GfxSession() {
    if (app_ == nullptr) return;
    graphics_close();
    app_.reset();
    fb_.reset();
  }
  bool ok() const { return ok_ || app_ == nullptr; }

 private:
  std::unique_ptr<sim::Framebuffer> fb_;
  std::unique_ptr<sim::AppPlatform> app_;
  bool ok_ = false;
};

// Mean per-call time of fn in nanoseconds over `reps` calls after a warm-up
// call: measured like the benchmark loops themselves, so the ratios compare
// like with like.
template <typename Fn>
double mean_ns(int reps, Fn&& fn) {
  fn();
  auto t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < reps; ++i) fn();
  auto t1 = std::chrono::steady_clock::now();
  return std::chrono::duration<double, std::nano>(t1 - t0).count() / reps;
}

// Per-iteration time of a benchmark loop (nanoseconds).
double per_iteration_ns(const benchmark::State& state, std::chrono::steady_clock::time_point t0) {
  auto t1 = std::chrono::steady_clock::now();
  return std::chrono::duration<double, std::nano>(t1 - t0).count() /
         static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1));
}

// ---- glyph stream decode into fresh memory, as start-up pays it ----

// Pages that no one has touched yet, as a new process's heap has them.
struct FreshPages {
  explicit FreshPages(size_t n) : size(n) {
    void* m = mmap(nullptr, n, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    data = m == MAP_FAILED ? nullptr : static_cast<uint8_t*>(m);
  }
  ~FreshPages() {
    if (data != nullptr) munmap(data, size);
  }
  uint8_t* data;
  size_t size;
};

const unsigned char* glyph_stream() { return ft_font_data + sizeof(FontHeader) + 4 * size_t{kFontGlyphs}; }
size_t glyph_stream_len() { return ft_font_data_size() - (sizeof(FontHeader) + 4 * size_t{kFontGlyphs}); }

// The whole stream decoded into fresh pages, against a memset of as many
// fresh pages (the least that filling that much new memory costs).
void BM_FontDecodeWholeStream(benchmark::State& state) {
  const unsigned char* stream = glyph_stream();
  const size_t len = glyph_stream_len();
  const size_t n = kFontPixels + kFontDecodeSlack;
  const double baseline = mean_ns(20, [&] {
    FreshPages pages(n);
    memset(pages.data, 0, kFontPixels);
    benchmark::DoNotOptimize(pages.data);
    benchmark::ClobberMemory();
  });
  auto t0 = std::chrono::steady_clock::now();
  for (auto _ : state) {
    FreshPages pages(n);
    benchmark::DoNotOptimize(font_decode_stream(stream, len, pages.data, kFontPixels));
    benchmark::ClobberMemory();
  }
  state.counters["x_fresh_memset"] = per_iteration_ns(state, t0) / baseline;
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFontPixels));
}
BENCHMARK(BM_FontDecodeWholeStream)->Unit(benchmark::kMillisecond);

// What the font costs before the root menu's first frame: the pass that
// finds where each glyph begins, then the root menu's glyphs decoded into
// fresh memory; against the whole stream decoded into fresh memory, as the
// font was built before.
void BM_FontRootMenuFirstUse(benchmark::State& state) {
  const unsigned char* stream = glyph_stream();
  const size_t len = glyph_stream_len();
  const std::vector<int> glyphs = root_menu_glyphs();
  const double whole = mean_ns(10, [&] {
    FreshPages pages(kFontPixels + kFontDecodeSlack);
    benchmark::DoNotOptimize(font_decode_stream(stream, len, pages.data, kFontPixels));
    benchmark::ClobberMemory();
  });
  std::vector<FontStreamStart> start(kFontGlyphs);
  size_t bytes = 0;
  auto t0 = std::chrono::steady_clock::now();
  for (auto _ : state) {
    font_index_stream(stream, len, start.data());
    FreshPages pages(glyphs.size() * kFontCjkWidth * kFontHeight);
    bytes = 0;
    for (int g : glyphs) {
      const size_t n = size_t{font_get()->width[g]} * kFontHeight;
      font_decode_glyph(stream, len, start[g], pages.data + bytes, n);
      bytes += n;
    }
    benchmark::DoNotOptimize(pages.data);
    benchmark::ClobberMemory();
  }
  const double per = per_iteration_ns(state, t0);
  state.counters["glyphs"] = static_cast<double>(glyphs.size());
  state.counters["glyph_KB"] = static_cast<double>(bytes) / 1024;
  state.counters["whole_decode_ms"] = whole / 1e6;
  state.counters["x_whole_decode"] = per / whole;
}
BENCHMARK(BM_FontRootMenuFirstUse)->Unit(benchmark::kMicrosecond);

// ---- glyph lookup vs. the plain linear scan, over every GB2312 character ----

std::vector<std::string> gb2312_texts() {
  const BitmapFont* f = font_get();
  std::vector<std::string> out;
  for (int i = kFontAsciiGlyphs; i < kFontGlyphs; ++i) {
    uint32_t cp = f->codepoint[i];
    std::string s;
    if (cp < 0x800) {
      s = {char(0xC0 | cp >> 6), char(0x80 | (cp & 0x3F))};
    } else {
      s = {char(0xE0 | cp >> 12), char(0x80 | (cp >> 6 & 0x3F)), char(0x80 | (cp & 0x3F))};
    }
    out.push_back(s);
  }
  return out;
}

int linear_glyph_index(const BitmapFont* f, const char* text) {
  uint32_t cp;
  if (utf8_decode(&cp, reinterpret_cast<const unsigned char*>(text),
                  static_cast<int>(strlen(text))) <= 0)
    return 0;
  for (uint32_t i = 0; i < f->count; ++i)
    if (f->codepoint[i] == cp) return static_cast<int>(i);
  return 0;
}

void BM_GlyphIndex(benchmark::State& state) {
  const std::vector<std::string> texts = gb2312_texts();
  const BitmapFont* f = font_get();
  const double n = static_cast<double>(texts.size());
  const double linear_per_char = mean_ns(3, [&] {
                                   for (const auto& t : texts)
                                     benchmark::DoNotOptimize(linear_glyph_index(f, t.c_str()));
                                 }) /
                                 n;
  auto t0 = std::chrono::steady_clock::now();
  for (auto _ : state)
    for (const auto& t : texts) benchmark::DoNotOptimize(font_glyph_index(t.c_str()));
  const double per_char = per_iteration_ns(state, t0) / n;
  state.counters["ns_per_char"] = per_char;
  state.counters["linear_ns_per_char"] = linear_per_char;
  state.counters["speedup_vs_linear_scan"] = linear_per_char / per_char;
}
BENCHMARK(BM_GlyphIndex)->Unit(benchmark::kMicrosecond);

// ---- flip_screen vs. one memcpy of the 720 x 1280 x 4 frame ----

void BM_FlipScreen(benchmark::State& state) {
  GfxSession session;
  if (!session.ok()) {
    state.SkipWithError("graphics_init failed");
    return;
  }
  const size_t n = size_t{720} * 1280 * 4;
  std::vector<char> a(n, 1), b(n, 2);
  const double baseline = mean_ns(500, [&] {
    memcpy(b.data(), a.data(), n);
    benchmark::DoNotOptimize(b.data());
    benchmark::ClobberMemory();
  });
  // The same copy into two pages in turn, as a flip does: the pair of pages
  // makes the working set half as large again, which costs on its own.
  std::vector<char> c(n, 3);
  int turn = 0;
  const double two_pages = mean_ns(500, [&] {
    turn ^= 1;
    memcpy(turn ? c.data() : b.data(), a.data(), n);
    benchmark::DoNotOptimize(b.data());
    benchmark::DoNotOptimize(c.data());
    benchmark::ClobberMemory();
  });
  clear_screen();
  flip_screen();
  flip_screen();  // both pages touched once
  auto t0 = std::chrono::steady_clock::now();
  for (auto _ : state) {
    flip_screen();
    benchmark::ClobberMemory();
  }
  const double per_flip = per_iteration_ns(state, t0);
  state.counters["x_frame_memcpy"] = per_flip / baseline;
  state.counters["x_two_page_memcpy"] = per_flip / two_pages;
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * n));
}
BENCHMARK(BM_FlipScreen)->Unit(benchmark::kMicrosecond);

// ---- draw_text of a 30-character Chinese line vs. a memcpy of its strip ----

void BM_DrawTextChineseLine(benchmark::State& state) {
  GfxSession session;
  if (!session.ok()) {
    state.SkipWithError("graphics_init failed");
    return;
  }
  // 30 characters, 870 pixels: the part past the right edge is clipped, as
  // for a long title.
  const char* line = "触摸屏测试请用手指在屏幕上划线直到所有方块都变成绿色为止谢谢";
  const int w = screen_width(), h = 35;
  const size_t strip = size_t(w) * h * 4;
  std::vector<char> a(strip, 1), b(strip, 2);
  const double baseline = mean_ns(20000, [&] {
    memcpy(b.data(), a.data(), strip);
    benchmark::DoNotOptimize(b.data());
    benchmark::ClobberMemory();
  });
  clear_screen();
  set_color_index(COLOR_MENU_TEXT);
  auto t0 = std::chrono::steady_clock::now();
  for (auto _ : state) {
    benchmark::DoNotOptimize(draw_text(0, 300, line));
    benchmark::ClobberMemory();
  }
  state.counters["x_strip_memcpy"] = per_iteration_ns(state, t0) / baseline;
}
BENCHMARK(BM_DrawTextChineseLine)->Unit(benchmark::kMicrosecond);

}  // namespace
