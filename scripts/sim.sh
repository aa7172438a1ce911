#!/usr/bin/env bash
# Installs what is needed, builds, and starts the program on a fresh virtual
# phone. It paints the root menu, writes a screenshot to out/root-menu.png and
# then takes script commands (docs/sim.md) from the terminal until Ctrl-D.
# Extra arguments go to factorytest-sim (e.g. --screen 480x854x16).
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
serve=0
while (($#)); do
  if [[ $1 == --serve ]]; then
    serve=1
    if (($# > 1)) && [[ $2 != --* ]]; then
      args+=(--serve "$2")
      shift
    else
      args+=(--serve 127.0.0.1:0)
    fi
  else
    args+=("$1")
  fi
  shift
done
bash scripts/setup.sh
scripts/build.sh "$build" -DFT_WERROR=ON >/dev/null
cmake --build "$build" --target factorytest-sim factorytest >/dev/null
mkdir -p out
echo "sim: starting the program on a fresh virtual phone (device tree kept under /tmp, see below)"
# The menu is painted after the log line that announces it: the screenshot
# waits until the screen has settled.
startup='start\nwait-log "uishow menu_change" 20000\nwait-stable\nscreenshot out/root-menu.png\n'
sim=("$build"/factorytest-sim --keep --log out/factorytest-sim.log)
if ((serve)); then
  # The phone reads the terminal itself, so that a quit from the page ends
  # the session at once.
  script=$(mktemp)
  trap 'rm -f "$script"' EXIT
  printf "$startup" >"$script"
  if [[ -t 0 ]]; then
    echo "sim: once the root menu is painted (out/root-menu.png), type commands here or in the page's command box; 'quit' or Ctrl-C stops" >&2
  fi
  "${sim[@]}" --script "$script" "${args[@]}"
else
  {
    printf "$startup"
    if [[ -t 0 ]]; then
      echo "sim: root menu painted: out/root-menu.png; the program's log: out/factorytest-sim.log" >&2
      echo "sim: type commands (e.g. 'screenshot out/now.png'), Ctrl-D to stop" >&2
      cat
    fi
  } | "${sim[@]}" ${args[@]+"${args[@]}"}
fi
echo "sim: done; screenshot out/root-menu.png, log out/factorytest-sim.log"
