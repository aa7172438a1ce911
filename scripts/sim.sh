#!/usr/bin/env bash
# Installs what is needed, builds, and starts the program on a fresh virtual
# phone. It paints the root menu, writes a screenshot to out/root-menu.png and
# then takes script commands (docs/sim.md) from the terminal until Ctrl-D.
# Extra arguments go to factorytest-sim (e.g. --screen 480x854x16).
# FT_BUILD_DIR picks another build folder (default build/release).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
build=${FT_BUILD_DIR:-build/release}
bash scripts/setup.sh
scripts/build.sh "$build" -DFT_WERROR=ON >/dev/null
cmake --build "$build" --target factorytest-sim factorytest >/dev/null
mkdir -p out
echo "sim: starting the program on a fresh virtual phone (device tree kept under /tmp, see below)"
{
  # The menu is painted after the log line that announces it: the screenshot
  # waits until the screen has settled.
  printf 'start\nwait-log "uishow menu_change" 20000\nwait-stable\nscreenshot out/root-menu.png\n'
  if [[ -t 0 ]]; then
    echo "sim: root menu painted: out/root-menu.png; the program's log: out/factorytest-sim.log" >&2
    echo "sim: type commands (e.g. 'screenshot out/now.png'), Ctrl-D to stop" >&2
    cat
  fi
} | "$build"/factorytest-sim --keep --log out/factorytest-sim.log "$@"
echo "sim: done; screenshot out/root-menu.png, log out/factorytest-sim.log"
