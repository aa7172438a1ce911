#!/usr/bin/env bash
# Installs what is needed, builds the virtual phone, and starts the program on
# a fresh one. It paints the root menu, writes a screenshot to
# out/root-menu.png and then takes script commands (docs/sim.md) from the
# terminal until Ctrl-D. Extra arguments go to factorytest-sim (e.g.
# --screen 480x854x16, or --script FILE to run a script instead).
# FT_BUILD_DIR picks another build folder (default build/release).
#
# --serve [[ADDR:]PORT] also shows the phone in a browser: open the address it
# prints (a free port on 127.0.0.1 unless one is given). The phone then runs
# until "quit" (in the page's command box or the terminal) or Ctrl-C.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
build=${FT_BUILD_DIR:-build/release}
args=()
script=
while (($#)); do
  case $1 in
    --serve)
      if (($# > 1)) && [[ $2 != --* ]]; then
        args+=(--serve "$2")
        shift
      else
        args+=(--serve 127.0.0.1:0)
      fi
      ;;
    --script) (($# > 1)) && script=$2; args+=("$1"); ;;
    --script=*) script=${1#--script=}; args+=("$1") ;;
    *) args+=("$1") ;;
  esac
  shift
done
bash scripts/setup.sh
# The build shows its progress and, when it fails, the compiler's messages;
# only the virtual phone (with its modules) is built.
fail() {
  echo "sim: the build failed (messages above); nothing was started" >&2
  exit 1
}
if [[ ! -f "$build/build.ninja" ]]; then
  echo "sim: configuring $build"
  cmake -S "$root" -B "$build" -G Ninja -DFT_WERROR=ON || fail
fi
echo "sim: building factorytest-sim in $build"
cmake --build "$build" --target factorytest-sim || fail
mkdir -p out
sim=("$build"/factorytest-sim --keep --log out/factorytest-sim.log)
if [[ -n $script ]]; then
  # The script starts the program itself; where its screenshots went is
  # listed at the end (relative names are relative to this folder).
  echo "sim: running $script on a fresh virtual phone (screenshots relative to $root)"
  rc=0
  "${sim[@]}" "${args[@]}" || rc=$?
  echo "sim: done (status $rc); log out/factorytest-sim.log"
  exit "$rc"
fi
echo "sim: starting the program on a fresh virtual phone (device tree kept under /tmp, see below)"
# The menu is painted after the log line that announces it: the screenshot
# waits until the screen has settled. These lines run before the terminal's,
# which count from 1.
startup=$(mktemp)
trap 'rm -f "$startup"' EXIT
printf 'start\nwait-log "uishow menu_change" 20000\nwait-stable\nscreenshot out/root-menu.png\n' >"$startup"
if [[ -t 0 ]]; then
  if ((${#args[@]})) && [[ " ${args[*]} " == *" --serve "* ]]; then
    echo "sim: once the root menu is painted (out/root-menu.png), type commands here or in the page's command box; 'quit' or Ctrl-C stops" >&2
  else
    echo "sim: once the root menu is painted (out/root-menu.png), type commands (e.g. 'help', 'screenshot out/now.png'); Ctrl-D stops" >&2
    echo "sim: note: 'tap 360 200' touches \"- 整机自动测试\", which starts the 21-test whole-phone run" >&2
  fi
fi
rc=0
"${sim[@]}" --init "$startup" ${args[@]+"${args[@]}"} || rc=$?
echo "sim: done; screenshot out/root-menu.png, log out/factorytest-sim.log"
exit "$rc"
