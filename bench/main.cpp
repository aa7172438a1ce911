// The benchmarks' main: Google Benchmark's flags, and --loaded, which adds
// the start-up benchmark's runs under a bounded parallel build on the cores
// the benchmark is pinned to (see bounded_load.h).
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "bounded_load.h"

namespace bench {
void register_loaded_startup();
}

int main(int argc, char** argv) {
  std::vector<char*> args;
  for (int i = 0; i < argc; i++) {
    if (strcmp(argv[i], "--loaded") == 0) {
      bench::set_loaded_mode(true);
      continue;
    }
    args.push_back(argv[i]);
  }
  int n = static_cast<int>(args.size());
  args.push_back(nullptr);
  if (bench::loaded_mode()) {
    // Idle and loaded runs alike on the three cores the load shares.
    bench::pin_to_cpus(3);
    bench::register_loaded_startup();
  }
  benchmark::Initialize(&n, args.data());
  if (benchmark::ReportUnrecognizedArguments(n, args.data())) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
