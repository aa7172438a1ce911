// Touch to panned frame: the time from a touch event the virtual phone sends
// to the next pan of the framebuffer, in the touch-panel trace test (a move
// of one finger) and the multi-touch test (the second move of a pair of
// fingers), against the floor measured in the same run: a process started
// the same way that reads the panel's events and, at each frame of them,
// copies one whole frame and pans. Program and floor take turns, five
// launches each; the ratio is of the medians of all their moves. With
// --loaded, the same again under a bounded parallel build on the cores the
// benchmark is pinned to. FT_BENCH_BEFORE_SIM may name another build of
// factorytest-sim, measured in the same turns (before_* counters): a change
// and what it replaces, under the same conditions.
#include <benchmark/benchmark.h>
#include <sched.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "bounded_load.h"
#include "stats.h"
#include "sim/framebuffer.h"
#include "sim/phone.h"
#include "sim/script.h"

#ifndef FT_SIM_EXE
#error "FT_SIM_EXE must name factorytest-sim"
#endif
#ifndef FT_TOUCH_FLOOR_EXE
#error "FT_TOUCH_FLOOR_EXE must name touch_floor"
#endif

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kSamples = 25;

double ms_since(Clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

// Waits until the screen has not panned for quiet_ms (at most 2 s).
void settle(sim::Framebuffer& fb, int quiet_ms) {
  const auto deadline = Clock::now() + std::chrono::seconds(2);
  uint32_t seen = fb.pan_count();
  auto last = Clock::now();
  while (ms_since(last) < quiet_ms && Clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    if (fb.pan_count() != seen) {
      seen = fb.pan_count();
      last = Clock::now();
    }
  }
}

// Runs the command and returns the time to the next pan (-1: none in 1 s).
double to_pan(sim::Script& script, sim::Framebuffer& fb, const std::string& command) {
  const uint32_t before = fb.pan_count();
  std::string error;
  const auto t0 = Clock::now();
  if (!script.run_line(command, &error)) {
    fprintf(stderr, "touch bench: %s: %s\n", command.c_str(), error.c_str());
    return -1;
  }
  while (fb.pan_count() == before) {
    if (ms_since(t0) > 1000) return -1;
    std::this_thread::yield();
  }
  return ms_since(t0);
}

enum class Test { kTrace, kMultiTouch };

std::string at(const char* what, int x, int y) {
  return std::string(what) + " " + std::to_string(x) + " " + std::to_string(y);
}

// The times to a pan of kSamples moves on a fresh phone running exe (the
// program, driven to the test's screen first, or the floor), appended to
// *out; false with *error when too few moves were answered.
bool latency(Test test, int w, int h, int bpp, const char* exe, std::vector<double>* out,
             std::string* error) {
  const bool program = exe != std::string(FT_TOUCH_FLOOR_EXE);
  sim::Options o;
  o.width = w;
  o.height = h;
  o.bpp = bpp;
  sim::Phone phone(o);
  sim::Script script(phone, FT_SIM_EXE);
  sim::Framebuffer& fb = phone.framebuffer();
  if (!phone.start_program(exe, error)) return false;
  auto run = [&](const std::string& line) {
    if (script.run_line(line, error)) return true;
    *error = line + ": " + *error;
    return false;
  };
  if (program) {
    if (!run("wait-log \"uishow menu_change=0,page_shown=0\" 20000") || !run("select 整机单项测试") ||
        !run(test == Test::kTrace ? "select 触摸屏" : "select 多点触摸") ||
        !run(test == Test::kTrace
                 ? "wait-log \"tp_thread: mmitest tp_width\" 15000"
                 : "wait-log \"multitouch_thread: mmitest [multitouch_thread]tp width\" 15000"))
      return false;
  }
  // The floor or the test has opened the panel and drawn its first screen.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  settle(fb, 100);
  std::vector<double> samples;
  if (test == Test::kTrace) {
    // Up and down in the middle of the screen, away from the border cells
    // that would end the test; a point is taken when a Y position arrives.
    const int x = w / 2, y0 = h / 2 - h / 20, y1 = h / 2 + h / 20;
    if (!run(at("finger 0 down", x, y0))) return false;
    settle(fb, 30);
    for (int i = 0; i < kSamples; i++) {
      double ms = to_pan(script, fb, at("finger 0 move", x, i % 2 ? y0 : y1));
      if (ms >= 0) samples.push_back(ms);
      settle(fb, 30);
    }
  } else {
    // Both fingers on their squares (as the test draws them), moved a little
    // back and forth, never close enough to pass.
    const int ax = w * 7 / 9, ay = h / 4, bx = w * 2 / 9, by = h * 7 / 8, d = w / 24;
    if (!run(at("finger 0 down", ax, ay)) || !run(at("finger 1 down", bx, by))) return false;
    settle(fb, 30);
    for (int i = 0; i < kSamples; i++) {
      const int s = i % 2 ? 0 : d;
      if (!run(at("finger 0 move", ax - s, ay + s))) return false;
      settle(fb, 20);
      double ms = to_pan(script, fb, at("finger 1 move", bx + s, by - s));
      if (ms >= 0) samples.push_back(ms);
      settle(fb, 30);
    }
  }
  phone.stop_program();
  if (samples.size() < kSamples / 2) {
    *error = std::string(program ? exe : "the floor") + " panned after only " +
             std::to_string(samples.size()) + " of " + std::to_string(kSamples) + " moves";
    return false;
  }
  out->insert(out->end(), samples.begin(), samples.end());
  return true;
}

// Launches of each process a measurement takes, in turns.
constexpr int kRounds = 5;
// The loaded runs' own bound on the load: longer than one size takes.
constexpr int kLoadMaxSeconds = 180;

struct Medians {
  double floor = -1, program = -1, before = -1;
};

// kRounds turns of the floor, the program and (when named) the build before,
// the order turned about each round.
bool measure(Test test, int w, int h, int bpp, const char* before, Medians* m, std::string* error) {
  std::vector<const char*> exes = {FT_TOUCH_FLOOR_EXE, FT_SIM_EXE};
  if (before != nullptr) exes.push_back(before);
  std::vector<std::vector<double>> samples(exes.size());
  for (int round = 0; round < kRounds; round++) {
    for (size_t k = 0; k < exes.size(); k++) {
      const size_t i = round % 2 ? exes.size() - 1 - k : k;
      if (!latency(test, w, h, bpp, exes[i], &samples[i], error)) return false;
    }
  }
  m->floor = bench::median(samples[0]);
  m->program = bench::median(samples[1]);
  if (before != nullptr) m->before = bench::median(samples[2]);
  return true;
}

void report(benchmark::State& state, const Medians& m, const std::string& suffix) {
  state.counters["touch_ms" + suffix] = m.program;
  state.counters["floor_ms" + suffix] = m.floor;
  state.counters["x_floor" + suffix] = m.program / m.floor;
  if (m.before >= 0) {
    state.counters["before_ms" + suffix] = m.before;
    state.counters["before_x_floor" + suffix] = m.before / m.floor;
  }
}

void touch_to_frame(benchmark::State& state, Test test) {
  const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1)),
            bpp = static_cast<int>(state.range(2));
  const char* before = getenv("FT_BENCH_BEFORE_SIM");
  if (before != nullptr && before[0] == '\0') before = nullptr;
  Medians idle, loaded;
  std::string error;
  for (auto _ : state) {
    if (!measure(test, w, h, bpp, before, &idle, &error)) {
      state.SkipWithError(error.c_str());
      return;
    }
    if (bench::loaded_mode()) {
      bench::BoundedLoad load;
      if (!load.start_on_own_cpus(kLoadMaxSeconds, &error)) {
        state.SkipWithError(error.c_str());
        return;
      }
      const bool ok = measure(test, w, h, bpp, before, &loaded, &error);
      state.counters["load_compiles"] = load.compiles_done();
      load.stop();
      if (!ok) {
        state.SkipWithError(error.c_str());
        return;
      }
    }
  }
  report(state, idle, "");
  if (bench::loaded_mode()) report(state, loaded, "_loaded");
}

void BM_TouchTraceToFrame(benchmark::State& state) { touch_to_frame(state, Test::kTrace); }
void BM_MultiTouchToFrame(benchmark::State& state) { touch_to_frame(state, Test::kMultiTouch); }

void sizes(benchmark::internal::Benchmark* b) {
  b->Args({720, 1280, 32})
      ->Args({480, 854, 16})
      ->Args({1080, 2340, 32})
      ->Iterations(1)
      ->Unit(benchmark::kMillisecond);
}
BENCHMARK(BM_TouchTraceToFrame)->Apply(sizes);
BENCHMARK(BM_MultiTouchToFrame)->Apply(sizes);

}  // namespace
