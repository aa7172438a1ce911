#!/usr/bin/env bash
# build.sh DIR [--arch arm64|armhf] [cmake options...]: configure (once) and
# build into DIR. With --arch, a cross build of the device build for that
# processor (cmake/aarch64-linux-gnu.cmake, cmake/arm-linux-gnueabihf.cmake;
# the compilers and libraries come with scripts/setup.sh --arm).
set -euo pipefail
dir=$1; shift
root=$(cd "$(dirname "$0")/.." && pwd)
if [[ ${1:-} == --arch ]]; then
  case ${2:-} in
    arm64 | aarch64-linux-gnu) set -- -DCMAKE_TOOLCHAIN_FILE="$root/cmake/aarch64-linux-gnu.cmake" "${@:3}" ;;
    armhf | arm-linux-gnueabihf) set -- -DCMAKE_TOOLCHAIN_FILE="$root/cmake/arm-linux-gnueabihf.cmake" "${@:3}" ;;
    *) echo "build: unknown architecture ${2:-} (arm64, armhf)"; exit 2 ;;
  esac
fi
if [[ ! -f "$dir/build.ninja" ]]; then
  cmake -S "$root" -B "$dir" -G Ninja "$@" >/dev/null
fi
cmake --build "$dir" -- -j"$(nproc)"
