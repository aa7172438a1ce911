#!/usr/bin/env bash
# Installs what is needed, then builds and runs every test:
#   1. the normal build (g++, warnings as errors): unit tests and scenarios;
#   2. the same under AddressSanitizer + UndefinedBehaviorSanitizer;
#   3. the same under ThreadSanitizer;
#   4. a clang build with the libFuzzer targets, each run for a bounded time;
#   5. the device build on a real Linux kernel in a virtual machine (hil.sh);
#   6. the device build cross-built for arm64 and 32-bit ARM, run the same way
#      on Debian's ARM kernels.
# Stages can be picked: scripts/test.sh release asan tsan fuzz hil arm (default: all).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash scripts/setup.sh
jobs=$(nproc)
stages=("$@")
((${#stages[@]})) || stages=(release asan tsan fuzz hil arm)
fuzz_seconds=${FT_FUZZ_SECONDS:-20}  # per fuzz target
# The builds here are built once and their programs run: debugging
# information of line tables alone (what the sanitizers' and debuggers' stack
# traces show; a third less to compile and link than -g), and the x86-64
# builds link with lld. The sanitizer builds optimise the unit tests' own code
# at -O1: the code under test keeps -O2.
flags=(-DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG")
host_flags=("${flags[@]}" -DFT_LINKER=lld)
san_flags=("${host_flags[@]}" -DFT_TEST_COMPILE_OPTIONS=-O1)

# Most scenarios spend their time waiting on the program's own timers (a
# 20 s key test, a 30 s countdown), so more tests run at once than there are
# cores; the ThreadSanitizer build, whose processes are CPU-bound, less so.
# The sanitizer stages run the same tests as the normal build: they start
# from the test times that it measured, so that the longest tests start first
# and no 30 s scenario is left running alone at the end.
run_ctest() {
  local own=$1/Testing/Temporary/CTestCostData.txt costs=build/release/Testing/Temporary/CTestCostData.txt
  if [[ -f $costs && ! -f $own ]]; then
    mkdir -p "$(dirname "$own")"
    cp "$costs" "$own"
  fi
  ctest --test-dir "$1" -j"$2" --output-on-failure --timeout 600
}

for stage in "${stages[@]}"; do
  echo "==== $stage ===="
  case $stage in
    release)
      scripts/build.sh build/release -DFT_WERROR=ON "${host_flags[@]}"
      run_ctest build/release $((jobs * 2)) ;;
    asan)
      ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
        scripts/build.sh build/asan -DFT_WERROR=ON -DFT_SANITIZE=address,undefined -DFT_BENCH=OFF "${san_flags[@]}"
      ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 run_ctest build/asan $((jobs * 2)) ;;
    tsan)
      scripts/build.sh build/tsan -DFT_WERROR=ON -DFT_SANITIZE=thread -DFT_BENCH=OFF "${san_flags[@]}"
      TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 run_ctest build/tsan $((jobs + (jobs + 1) / 2)) ;;
    fuzz)
      # Only the fuzz targets are built here: the other stages build and run the rest.
      CC=clang CXX=clang++ cmake -S . -B build/fuzz -G Ninja -DFT_WERROR=ON -DFT_FUZZ=ON \
        -DFT_SANITIZE=address,undefined -DFT_BENCH=OFF "${host_flags[@]}" >/dev/null
      targets=()
      for src in tests/fuzz/*_fuzz.cpp; do targets+=("$(basename "$src" .cpp)"); done
      cmake --build build/fuzz --target "${targets[@]}" -- -j"$jobs"
      run_fuzzer() {
        local name=$1 f=build/fuzz/tests/$1 corpus=build/fuzz/corpus/$1 seeds=() options=()
        mkdir -p "$corpus"
        [[ -d tests/fuzz/seeds/$name ]] && seeds=(tests/fuzz/seeds/$name)
        # A target's own flags (such as -max_len) stand in tests/fuzz/NAME.options.
        [[ -f tests/fuzz/$name.options ]] && read -r -a options <tests/fuzz/$name.options
        if "$f" -max_total_time="$fuzz_seconds" -timeout=10 -print_final_stats=1 \
          -artifact_prefix=build/fuzz/"$name"- "${options[@]}" "$corpus" "${seeds[@]}" \
          >"build/fuzz/$name.log" 2>&1; then
          echo "fuzz: $name clean for ${fuzz_seconds}s, $(grep -o 'stat::number_of_executed_units: [0-9]*' \
            "build/fuzz/$name.log" | grep -o '[0-9]*$') runs (corpus of $(find "$corpus" -type f | wc -l) inputs)"
        else
          tail -n 60 "build/fuzz/$name.log"
          echo "fuzz: $name FAILED"
          return 1
        fi
      }
      # The targets run side by side, one a core.
      running=0 failed=0
      for name in "${targets[@]}"; do
        if ((running >= jobs)); then
          wait -n || failed=1
          running=$((running - 1))
        fi
        run_fuzzer "$name" &
        running=$((running + 1))
      done
      while ((running > 0)); do
        wait -n || failed=1
        running=$((running - 1))
      done
      ((failed == 0)) || { echo "fuzz: a target failed"; exit 1; } ;;
    hil)
      bash scripts/setup.sh --hil
      [[ -f build/release/build.ninja ]] ||
        cmake -S . -B build/release -G Ninja -DFT_WERROR=ON "${host_flags[@]}" >/dev/null
      cmake --build build/release --target factorytest hil-guest -- -j"$jobs"
      bash scripts/hil.sh build/release ;;
    arm)
      # Warnings as errors here too: a 32-bit build finds long, size_t and
      # format mistakes that the 64-bit ones let pass.
      bash scripts/setup.sh --arm
      for a in arm64 armhf; do
        scripts/build.sh build/$a --arch $a -DFT_WERROR=ON "${flags[@]}"
      done
      for a in arm64 armhf; do
        bash scripts/hil.sh --arch $a build/$a
      done ;;
    *)
      echo "unknown stage $stage (release, asan, tsan, fuzz, hil, arm)"; exit 2 ;;
  esac
done
echo "all test stages passed: ${stages[*]}"
