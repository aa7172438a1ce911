#!/usr/bin/env bash
# package_test.sh BUILD_DIR: builds the Debian package of the tools and the
# virtual phone, unpacks it into a clean folder (dpkg -x, no installation)
# and runs each program from there: --version, a configuration check, and the
# virtual phone painting its root menu with the hardware modules it carries.
set -euo pipefail
build=$1
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
(cd "$build" && cpack -G DEB -B "$tmp/pkg" >"$tmp/cpack.log") || { cat "$tmp/cpack.log"; exit 1; }
deb=$(ls "$tmp"/pkg/*.deb)
dpkg-deb --field "$deb" Package Version Depends
dpkg -x "$deb" "$tmp/root"
bin=$tmp/root/usr/bin
for prog in factorytest-sim confcheck resultdump; do
  out=$("$bin/$prog" --version)
  [[ $out == "$prog "* ]] || { echo "FAIL: $prog --version printed '$out'"; exit 1; }
  echo "$out"
  man=$tmp/root/usr/share/man/man1/$prog.1
  [[ -s $man || -s $man.gz ]] || { echo "FAIL: no manual page for $prog"; exit 1; }
  [[ -s $tmp/root/usr/share/bash-completion/completions/$prog ]] || { echo "FAIL: no completion for $prog"; exit 1; }
done
# The packaged phone finds its modules beside itself, not in the build tree.
cd "$tmp"
printf 'start\nwait-log "uishow menu_change=0,page_shown=0" 20000\nwait-stable\nscreenshot menu.png\n' >start.sim
"$bin/factorytest-sim" --script start.sim 2>phone.err || { cat phone.err; exit 1; }
grep -q "camera.so\|sensors.default.so" <(find root -name '*.so') || { echo "FAIL: hardware modules missing"; exit 1; }
[[ -s menu.png ]] || { echo "FAIL: no screenshot"; exit 1; }
echo "package: ok"
