// The virtual phone's log store under a program that logs without pause: the
// heap it holds after as many lines as a day of the charger screen's old
// flood (833 kB/s), bounded as the phone keeps it against a store without a
// bound in the same run, and the cost of adding a line.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <cstdint>
#include <string>

#include "sim/phone.h"

namespace {

double heap_bytes() { return static_cast<double>(mallinfo2().uordblks); }

// A line as the charger test logged them, about 100 bytes of text.
sim::LogLine charger_line(int64_t i) {
  return {3, "FACTORY",
          "charge_get_usbin: /sys/class/power_supply/usb/online usbin=0 current=" + std::to_string(i % 1000) +
              " voltage=4012 temp=25"};
}

void BM_LogStoreHeld(benchmark::State& state) {
  const int64_t lines = state.range(0);
  double bounded_mb = 0, unbounded_mb = 0;
  for (auto _ : state) {
    for (bool bound : {true, false}) {
      const double before = heap_bytes();
      double held = 0;
      {
        sim::LogStore store(bound ? sim::LogStore::kDefaultMaxBytes : SIZE_MAX);
        for (int64_t i = 0; i < lines; i++) store.add(charger_line(i));
        held = heap_bytes() - before;
      }
      (bound ? bounded_mb : unbounded_mb) = held / (1024.0 * 1024.0);
    }
  }
  state.counters["bounded_MB"] = bounded_mb;
  state.counters["unbounded_MB"] = unbounded_mb;
  state.counters["x_unbounded"] = bounded_mb / unbounded_mb;
  state.counters["lines"] = static_cast<double>(lines);
}
// 2 M lines: about 40 minutes of 833 kB/s.
BENCHMARK(BM_LogStoreHeld)->Arg(2000000)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_LogStoreAdd(benchmark::State& state) {
  sim::LogStore store(static_cast<size_t>(state.range(0)) << 20);
  int64_t i = 0;
  for (auto _ : state) store.add(charger_line(i++));
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
// Within the bound (nothing dropped yet) and at a small bound (every add drops).
BENCHMARK(BM_LogStoreAdd)->Arg(64)->Arg(1);

}  // namespace
