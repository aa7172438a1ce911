// Start-up: launch of the program on a fresh virtual phone until its first
// root-menu frame is panned in, against the floor measured in the same run (a
// process started the same way that maps a frame of the same size and writes
// it once); and the program's resident memory once it idles at the root menu,
// against three frames plus the glyph memory the root menu uses. With
// --loaded, the same again under a bounded parallel build on the three cores
// the benchmark is then pinned to (the idle runs are pinned there too). The
// "Again" rows measure the program's second start on its phone, the start
// of every boot but the first after a factory reset.
#include <benchmark/benchmark.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "bounded_load.h"
#include "stats.h"
#include "root_menu_glyphs.h"
#include "sim/framebuffer.h"
#include "sim/phone.h"
#include "ui/font.h"
#include "ui/graphics.h"

#ifndef FT_SIM_EXE
#error "FT_SIM_EXE must name factorytest-sim"
#endif
#ifndef FT_STARTUP_FLOOR_EXE
#error "FT_STARTUP_FLOOR_EXE must name startup_floor"
#endif

namespace {

using Clock = std::chrono::steady_clock;

// The load's own bound: longer than the three sizes' runs take.
constexpr int kLoadMaxSeconds = 180;

// The title band's colour (62, 30, 51; rounded on a 16-bit screen) marks the
// first frame of the root menu: the initial paint before it is background only.
bool root_menu_shown(const sim::Framebuffer& fb) {
  int r, g, b;
  auto near = [](int v, int want) { return v >= want - 8 && v <= want + 8; };
  return fb.pixel(1, 1, &r, &g, &b) && near(r, 62) && near(g, 30) && near(b, 51);
}

struct Launch {
  double ms = -1;       // launch to the frame; -1 when it never came
  long vm_hwm_kb = -1;  // VmHWM once idle (program launches only)
};

long vm_hwm_kb(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmHWM:", 0) == 0) return atol(line.c_str() + 6);
  return -1;
}

// Waits for the frame of the start just made (the pans before it were
// `seen`): the first pan at all for the floor, the first pan showing the root
// menu for the program; false after the deadline.
bool wait_frame(const sim::Framebuffer& fb, bool program, uint32_t seen, Clock::time_point deadline) {
  for (;;) {
    const uint32_t pans = fb.pan_count();
    if (pans != seen) {
      seen = pans;
      if (!program || root_menu_shown(fb)) return true;
    }
    if (Clock::now() > deadline) return false;
    std::this_thread::yield();
  }
}

// Starts exe on a fresh virtual phone and waits for its frame. Again: the
// program is started once before, to its root menu, and the start measured is
// its second on that phone, as on every boot but the first after a factory
// reset (its result files are there then, and nothing is created).
Launch launch(const std::string& exe, int w, int h, int bpp, bool program, bool measure_memory,
              bool again = false) {
  sim::Options o;
  o.width = w;
  o.height = h;
  o.bpp = bpp;
  sim::Phone phone(o);
  sim::Framebuffer& fb = phone.framebuffer();
  Launch out;
  std::string error;
  if (again) {
    const uint32_t before = fb.pan_count();
    if (!phone.start_program(exe, &error) ||
        !wait_frame(fb, program, before, Clock::now() + std::chrono::seconds(20))) {
      fprintf(stderr, "startup bench: the first start: %s\n", error.c_str());
      return out;
    }
    // Its threads' first work (the log capture, the modem) done, as on a phone.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    phone.stop_program();
    // Both pages black again, as at power-on, so that the first start's menu
    // is not taken for the second's.
    const std::vector<char> zeros(size_t(w) * h * (bpp == 16 ? 2 : 4) * 2, 0);
    if (pwrite(fb.fd(), zeros.data(), zeros.size(), 0) != static_cast<ssize_t>(zeros.size())) return out;
  }
  const uint32_t before = fb.pan_count();
  const Clock::time_point deadline = Clock::now() + std::chrono::seconds(20);
  const Clock::time_point t0 = Clock::now();
  if (!phone.start_program(exe, &error)) {
    fprintf(stderr, "startup bench: %s\n", error.c_str());
    return out;
  }
  if (!wait_frame(fb, program, before, deadline)) return out;
  out.ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
  if (measure_memory) {
    // Idle: the threads started at start-up have done their first work.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    out.vm_hwm_kb = vm_hwm_kb(phone.program_pid());
  }
  phone.stop_program();
  return out;
}

// Bytes of the distinct glyphs the root menu draws.
double root_menu_glyph_bytes() {
  const BitmapFont* f = font_get();
  double bytes = 0;
  for (int i : root_menu_glyphs()) bytes += double(f->width[i]) * f->height[i];
  return bytes;
}

// Each iteration launches the floor and the program once each, on fresh
// phones, in alternating order; the ratio is of the medians. Loaded: under a
// bounded parallel build, one compile job a core of the benchmark's CPU set.
void startup_to_root_menu(benchmark::State& state, bool loaded, bool again = false) {
  const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1)),
            bpp = static_cast<int>(state.range(2));
  bench::BoundedLoad load;
  if (loaded) {
    std::string error;
    if (!load.start_on_own_cpus(kLoadMaxSeconds, &error)) {
      state.SkipWithError(error.c_str());
      return;
    }
  }
  std::vector<double> floor_ms, program_ms, hwm_kb;
  bool odd = false;
  for (auto _ : state) {
    odd = !odd;
    Launch f, p;
    if (odd) f = launch(FT_STARTUP_FLOOR_EXE, w, h, bpp, false, false);
    p = launch(FT_SIM_EXE, w, h, bpp, true, !again, again);
    if (!odd) f = launch(FT_STARTUP_FLOOR_EXE, w, h, bpp, false, false);
    if (f.ms < 0 || p.ms < 0) {
      state.SkipWithError("no frame within 20 s");
      return;
    }
    floor_ms.push_back(f.ms);
    program_ms.push_back(p.ms);
    if (p.vm_hwm_kb > 0) hwm_kb.push_back(static_cast<double>(p.vm_hwm_kb));
    state.SetIterationTime(p.ms / 1000);
  }
  if (loaded) {
    state.counters["load_compiles"] = load.compiles_done();
    load.stop();
  }
  const double frame = double(w) * h * (bpp == 16 ? 2 : 4);
  const double glyphs = root_menu_glyph_bytes();
  const double mb = 1024.0 * 1024.0;
  const double hwm = bench::median(hwm_kb) * 1024;
  state.counters["launch_ms"] = bench::median(program_ms);
  state.counters["floor_ms"] = bench::median(floor_ms);
  state.counters["x_floor"] = bench::median(program_ms) / bench::median(floor_ms);
  state.counters["vmhwm_MB"] = hwm / mb;
  state.counters["frames3_MB"] = 3 * frame / mb;
  state.counters["glyphs_used_KB"] = glyphs / 1024;
  // What lies above the three frames (the back buffer and the two pages):
  // the glyphs drawn, libraries, program text, stacks, tables.
  state.counters["vmhwm_over_frames3_MB"] = (hwm - 3 * frame) / mb;
  state.counters["vmhwm_over_frames3_glyphs_MB"] = (hwm - 3 * frame - glyphs) / mb;
}
void sizes(benchmark::internal::Benchmark* b) {
  b->Args({480, 854, 16})
      ->Args({720, 1280, 32})
      ->Args({1080, 2340, 32})
      ->Iterations(15)
      ->UseManualTime()
      ->Unit(benchmark::kMillisecond);
}

void BM_StartupToRootMenu(benchmark::State& state) { startup_to_root_menu(state, false); }
BENCHMARK(BM_StartupToRootMenu)->Apply(sizes);
// The same, for the program's second start on its phone (the floor's start
// is the same either way).
void BM_StartupToRootMenuAgain(benchmark::State& state) { startup_to_root_menu(state, false, true); }
BENCHMARK(BM_StartupToRootMenuAgain)->Apply(sizes);

}  // namespace

namespace bench {
void register_loaded_startup() {
  benchmark::RegisterBenchmark("BM_StartupToRootMenuLoaded", [](benchmark::State& state) {
    startup_to_root_menu(state, true);
  })->Apply(sizes);
}
}  // namespace bench
