#!/usr/bin/env bash
# Installs what the build and the tests need. Quick when everything is present.
set -euo pipefail
arm_arches=()
pkgs=(cmake ninja-build g++ clang libclang-rt-14-dev pkg-config
      libgtest-dev libgmock-dev libbenchmark-dev python3
      android-liblog-dev android-libcutils-dev libpng-dev libcpp-httplib-dev
      # the browser view's end-to-end test: a real headless Chromium driven by
      # Selenium, with a font for the program's Chinese texts
      chromium chromium-driver python3-selenium fonts-droid-fallback
      # the tools' JSON; the manual pages of the programs
      nlohmann-json3-dev libutf8proc-dev help2man
      # the linker of scripts/test.sh's builds
      lld)
for opt in "$@"; do
  case $opt in
    # Only the glyph generator needs these.
    --fonts) pkgs+=(libfreetype-dev fonts-droid-fallback fonts-dejavu-core) ;;
    # Only the test of the device build in a virtual machine (scripts/hil.sh).
    --hil) pkgs+=(qemu-system-x86 linux-image-amd64 busybox-static cpio xz-utils e2fsprogs kmod) ;;
    # Only the ARM device builds and their test on Debian's ARM kernels
    # (cmake/*.cmake, scripts/hil.sh --arch arm64|armhf): the cross compilers,
    # the libraries the program links against for each, QEMU for ARM and the
    # user-mode emulator that runs the cross-built checks on this machine.
    # The guests' kernels and busybox are fetched by scripts/hil.sh.
    --arm)
      arm_arches=(arm64 armhf)
      pkgs+=(qemu-system-arm qemu-user-static cpio xz-utils e2fsprogs u-boot-tools kmod
             crossbuild-essential-arm64 crossbuild-essential-armhf)
      for a in "${arm_arches[@]}"; do
        pkgs+=("libpng-dev:$a" "android-liblog-dev:$a" "android-libcutils-dev:$a" "libstdc++-12-dev:$a")
      done ;;
    *) echo "setup: unknown option $opt (--fonts, --hil, --arm)"; exit 2 ;;
  esac
done
sudo_cmd=()
[[ $(id -u) -eq 0 ]] || sudo_cmd=(sudo)
# The ARM libraries come from the foreign architectures of Debian's archive
# (apt brings this machine's own copies of them to the same version).
for a in "${arm_arches[@]}"; do
  dpkg --print-foreign-architectures | grep -qx "$a" || "${sudo_cmd[@]}" dpkg --add-architecture "$a"
done
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "setup: installing ${missing[*]}"
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq "${missing[@]}"
fi
