// A full redraw of the root menu plus the flip that shows it, against one
// memcpy of the frame.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <vector>

#include "sim/app_platform.h"
#include "sim/framebuffer.h"
#include "ui/graphics.h"
#include "ui/menu.h"

namespace {

const char* const kRootItems[] = {"- PCBA自动测试", "- 整机自动测试", "- PCBA单项测试", "- 整机单项测试",
                                  "- 建议抽测项",   "- 手机信息",     "- PCBA测试结果", "- 整机测试结果",
                                  "- 抽测项结果",   "< 重启",         "< 恢复出厂设置", ""};

struct Screen {
  Screen() : fb(720, 1280, 32), app("/nonexistent", {fb.spec()}, -1) {
    app.install();
    ui_init();
    ui_set_text_visible(1);
  }
  // Must stay declared before app: members are built in declaration order, and app's initialiser
  // calls fb.spec().
  sim::Framebuffer fb;
  sim::AppPlatform app;
};

// Built on the first call and then kept, so the repeated calls Google Benchmark makes while
// choosing an iteration count share one screen.
Screen& screen() {
  static Screen s;
  return s;
}

void BM_FrameMemcpy(benchmark::State& state) {
  size_t n = 720 * 1280 * 4;
  std::vector<char> a(n, 1), b(n);
  for (auto _ : state) {
    memcpy(b.data(), a.data(), n);
    // Nothing reads the copy, so without these two barriers the compiler could drop it.
    benchmark::DoNotOptimize(b.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * n));
}
BENCHMARK(BM_FrameMemcpy);

// Nanoseconds of one memcpy of the frame, measured now (the baseline).
double frame_memcpy_ns() {
  size_t n = 720 * 1280 * 4;
  std::vector<char> a(n, 1), b(n);
  double best = 1e18;
  // The fastest of five rounds of 20 copies counts, since other work on the machine can only
  // lengthen a round.
  for (int round = 0; round < 5; round++) {
    auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < 20; i++) {
      memcpy(b.data(), a.data(), n);
      benchmark::DoNotOptimize(b.data());
      benchmark::ClobberMemory();
    }
    auto t1 = std::chrono::steady_clock::now();
    best = std::min(best, std::chrono::duration<double, std::nano>(t1 - t0).count() / 20);
  }
  return best;
}

// ui_start_menu fills the menu state, redraws the whole screen and flips.
void BM_RootMenuRedrawAndFlip(benchmark::State& state) {
  // Called before t0 so that the one-time setup stays out of the measured time.
  screen();
  double baseline = frame_memcpy_ns();
  int row = 0;
  auto t0 = std::chrono::steady_clock::now();
  for (auto _ : state) {
    ui_start_menu(" Zelvane工厂测试模式", kRootItems, 0, row);
    // Moves the selected row on each pass, 0 to 10 and back to 0.
    row = (row + 1) % 11;
  }
  auto t1 = std::chrono::steady_clock::now();
  double per = std::chrono::duration<double, std::nano>(t1 - t0).count() / static_cast<double>(state.iterations());
  // Mean redraw time in frame copies: 2 ms against a 0.5 ms copy gives 4.
  state.counters["x_frame_memcpy"] = per / baseline;
}
BENCHMARK(BM_RootMenuRedrawAndFlip);

}  // namespace
