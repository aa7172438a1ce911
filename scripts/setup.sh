#!/usr/bin/env bash
# Installs what the build and the tests need. Quick when everything is present.
set -euo pipefail
pkgs=(cmake ninja-build g++ clang libclang-rt-14-dev pkg-config
      libgtest-dev libgmock-dev libbenchmark-dev python3
      android-liblog-dev android-libcutils-dev libpng-dev libcpp-httplib-dev
      # the browser view's end-to-end test: a real headless Chromium driven by
      # Selenium, with a font for the program's Chinese texts
      chromium chromium-driver python3-selenium fonts-droid-fallback
      # the tools' JSON; the manual pages of the programs
      nlohmann-json3-dev libutf8proc-dev help2man)
for opt in "$@"; do
  case $opt in
    # Only the glyph generator needs these.
    --fonts) pkgs+=(libfreetype-dev fonts-droid-fallback fonts-dejavu-core) ;;
    # Only the test of the device build in a virtual machine (scripts/hil.sh).
    --hil) pkgs+=(qemu-system-x86 linux-image-amd64 busybox-static cpio xz-utils e2fsprogs) ;;
    *) echo "setup: unknown option $opt (--fonts, --hil)"; exit 2 ;;
  esac
done
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "setup: installing ${missing[*]}"
  sudo_cmd=()
  [[ $(id -u) -eq 0 ]] || sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq "${missing[@]}"
fi
