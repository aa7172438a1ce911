#!/usr/bin/env bash
# Installs what is needed, then builds and runs every test:
#   1. the normal build (g++, warnings as errors): unit tests and scenarios;
#   2. the same under AddressSanitizer + UndefinedBehaviorSanitizer;
#   3. the same under ThreadSanitizer;
#   4. a clang build with the libFuzzer targets, each run for a bounded time;
#   5. the device build on a real Linux kernel in a virtual machine (hil.sh).
# Stages can be picked: scripts/test.sh release asan tsan fuzz hil (default: all).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash scripts/setup.sh
jobs=$(nproc)
stages=("$@")
((${#stages[@]})) || stages=(release asan tsan fuzz hil)
fuzz_seconds=${FT_FUZZ_SECONDS:-30}

run_ctest() {
  ctest --test-dir "$1" -j"$jobs" --output-on-failure --timeout 600
}

for stage in "${stages[@]}"; do
  echo "==== $stage ===="
  case $stage in
    release)
      scripts/build.sh build/release -DFT_WERROR=ON
      run_ctest build/release ;;
    asan)
      ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
        scripts/build.sh build/asan -DFT_WERROR=ON -DFT_SANITIZE=address,undefined -DFT_BENCH=OFF
      ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 run_ctest build/asan ;;
    tsan)
      scripts/build.sh build/tsan -DFT_WERROR=ON -DFT_SANITIZE=thread -DFT_BENCH=OFF
      TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 run_ctest build/tsan ;;
    fuzz)
      CC=clang CXX=clang++ scripts/build.sh build/fuzz -DFT_WERROR=ON -DFT_FUZZ=ON \
        -DFT_SANITIZE=address,undefined -DFT_BENCH=OFF
      shopt -s nullglob
      for f in build/fuzz/tests/*_fuzz; do
        name=$(basename "$f")
        corpus=build/fuzz/corpus/$name
        mkdir -p "$corpus"
        seeds=()
        [[ -d tests/fuzz/seeds/$name ]] && seeds=(tests/fuzz/seeds/$name)
        echo "fuzz: $name for ${fuzz_seconds}s"
        "$f" -max_total_time="$fuzz_seconds" -timeout=10 -print_final_stats=0 \
          "$corpus" "${seeds[@]}" >"build/fuzz/$name.log" 2>&1 ||
          { tail -n 60 "build/fuzz/$name.log"; echo "fuzz: $name FAILED"; exit 1; }
        echo "fuzz: $name clean (corpus of $(find "$corpus" -type f | wc -l) inputs)"
      done ;;
    hil)
      bash scripts/setup.sh --hil
      [[ -f build/release/build.ninja ]] ||
        cmake -S . -B build/release -G Ninja -DFT_WERROR=ON >/dev/null
      cmake --build build/release --target factorytest hil-guest -- -j"$jobs"
      bash scripts/hil.sh build/release ;;
    *)
      echo "unknown stage $stage (release, asan, tsan, fuzz, hil)"; exit 2 ;;
  esac
done
echo "all test stages passed: ${stages[*]}"
