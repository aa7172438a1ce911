#!/usr/bin/env bash
# hil.sh BUILD_DIR [SCENARIO...]: runs the device build `factorytest` on a real
# Linux kernel. Boots Debian's kernel under QEMU (software emulation) with an
# initramfs made here: busybox, the framebuffer (vfb), uinput, evdev and 9p
# modules, factorytest and the guest helper with their libraries, and the
# scenarios of tests/hil/; plus ext4 disks for /productinfo (with the board's
# PCBA.conf) and /cache. One boot per scenario (two when it reboots);
# screenshots, result files and logs come back through a shared folder into
# BUILD_DIR/hil/out/SCENARIO/. BUILD_DIR must hold factorytest and
# tests/hil-guest. Default: every tests/hil/*.hil.
set -euo pipefail
# mkfs.ext4 lives in sbin, which a user's PATH may lack.
PATH=$PATH:/usr/sbin:/sbin
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "$1" && pwd); shift
work=$build/hil
boot_timeout=${FT_HIL_TIMEOUT:-120}

kernel=$(ls -1 /boot/vmlinuz-* 2>/dev/null | sort -V | tail -n 1)
[[ -n $kernel ]] || { echo "hil: no kernel in /boot (package linux-image-amd64)"; exit 1; }
kver=${kernel#/boot/vmlinuz-}
moddir=/lib/modules/$kver/kernel
[[ -d $moddir ]] || { echo "hil: no modules for $kver"; exit 1; }

rm -rf "$work/root" "$work/vmlinux" "$work/initramfs.cpio"
mkdir -p "$work/root" "$work/out"
cd "$work"

# The ELF kernel inside the bzImage boots directly (PVH entry), without the
# few seconds of decompression under emulation; the bzImage is the fallback.
boot_image=$kernel
offset=$(LC_ALL=C grep -obUaP '\xfd7zXZ\x00' "$kernel" | head -n 1 | cut -d: -f1 || true)
if [[ -n $offset ]]; then
  tail -c +$((offset + 1)) "$kernel" | xz -dc >vmlinux 2>/dev/null || true
  if [[ $(head -c 4 vmlinux | od -An -c | tr -d ' ') == '177ELF' ]]; then boot_image=$work/vmlinux; fi
fi

# ---- the initramfs ----
r=$work/root
mkdir -p "$r"/{bin,sbin,proc,sys,dev,tmp,mnt,lib/modules,system/bin,productinfo,data,cache,hil/out,hil/scenarios}
cp /bin/busybox "$r/bin/busybox"
ln -s busybox "$r/bin/sh"
# Load order: the shared folder's transport first, then the phone's devices.
modules=(virtio_ring virtio virtio_pci_modern_dev virtio_pci_legacy_dev virtio_pci
         netfs fscache 9pnet 9pnet_virtio 9p crc16 crc32c_generic mbcache jbd2 ext4 virtio_blk
         evdev uinput vfb)
for m in "${modules[@]}"; do
  f=$(find "$moddir" -name "$m.ko" -o -name "$m.ko.xz" -o -name "$m.ko.zst" | head -n 1)
  [[ -n $f ]] || { echo "hil: module $m not found under $moddir"; exit 1; }
  case $f in
    *.xz) xz -dc "$f" >"$r/lib/modules/$m.ko" ;;
    *.zst) zstd -qdc "$f" >"$r/lib/modules/$m.ko" ;;
    *) cp "$f" "$r/lib/modules/$m.ko" ;;
  esac
done
cp "$build/factorytest" "$r/system/bin/factorytest"
cp "$build/tests/hil-guest" "$r/hil/hil-guest"
for bin in "$build/factorytest" "$build/tests/hil-guest"; do
  ldd "$bin" | grep -o '/[^ ]*' | while read -r lib; do
    mkdir -p "$r$(dirname "$lib")"
    cp -L "$lib" "$r$lib"
  done
done
mkdir -p "$work/productinfo"
cp "$root/tests/hil/PCBA.conf" "$work/productinfo/PCBA.conf"
cp "$root"/tests/hil/*.hil "$r/hil/scenarios/"
cp "$root/tests/hil/init.sh" "$r/init"
chmod 755 "$r/init"
(cd "$r" && find . | LC_ALL=C sort | cpio -o -H newc --quiet) >initramfs.cpio

# ---- one boot per scenario ----
scenarios=("$@")
if ((${#scenarios[@]} == 0)); then
  for f in "$root"/tests/hil/*.hil; do scenarios+=("$(basename "$f" .hil)"); done
fi
failed=()
for name in "${scenarios[@]}"; do
  script=$root/tests/hil/$name.hil
  [[ -f $script ]] || { echo "hil: no scenario $name"; exit 2; }
  # "#: bpp=16" in a scenario picks the framebuffer depth (default 32).
  bpp=$(sed -n 's/^#: *bpp=\([0-9]*\).*/\1/p' "$script" | head -n 1)
  # "#: reboot [COMMAND]" lets the machine restart when the program reboots
  # it, with the kernel's restart command COMMAND (default "normal"); any
  # other scenario stops at a reset, so that a panic cannot loop.
  no_reboot=(-no-reboot)
  reboot_cmd=$(sed -n 's/^#: *reboot *\([a-z]*\).*/\1/p' "$script" | head -n 1)
  grep -q '^#: *reboot' "$script" && no_reboot=() && reboot_cmd=${reboot_cmd:-normal}
  out=$work/out/$name
  rm -rf "$out"
  mkdir -p "$out"
  # A fresh factory data partition holding the board's PCBA.conf, and an
  # empty cache partition.
  mkfs.ext4 -q -F -L productinfo -d "$work/productinfo" "$work/productinfo.img" 8M >/dev/null
  mkfs.ext4 -q -F -L cache "$work/cache.img" 8M >/dev/null
  start=$(date +%s)
  rc=0
  timeout "$boot_timeout" qemu-system-x86_64 -accel tcg -m 512 -smp 1 "${no_reboot[@]}" \
    -nodefaults -no-user-config -display none -nic none \
    -serial "file:$out/console.log" -monitor none \
    -virtfs "local,path=$out,mount_tag=hilout,security_model=none,id=hilout" \
    -drive "file=$work/productinfo.img,format=raw,if=virtio" \
    -drive "file=$work/cache.img,format=raw,if=virtio" \
    -kernel "$boot_image" -initrd initramfs.cpio \
    -append "console=ttyS0 panic=-1 quiet cryptomgr.notests fbcon=map:1 hil_scenario=$name hil_bpp=${bpp:-32}" \
    </dev/null || rc=$?
  status=$(cat "$out/status" 2>/dev/null || echo "no status")
  verdict=fail
  [[ $status == pass ]] && verdict=pass
  if [[ $verdict == pass ]] && grep -q '^expect-reboot' "$script"; then
    # The program asked for the reboot and the machine really went down and
    # came up again, where the rest of the scenario ran.
    restart=$(grep -ao "reboot: Restarting system.*" "$out/console.log" | head -n 1 | tr -d '\r')
    if [[ $restart == *"command '$reboot_cmd'"* && $(wc -l <"$out/boots") -eq 2 ]]; then
      status="pass ($restart, booted again)"
    else
      verdict=fail
      status="fail: no reboot with the command \"$reboot_cmd\" (${restart:-none})"
    fi
  fi
  ((rc == 124)) && status="$status (qemu stopped after ${boot_timeout}s)"
  echo "hil: $name: $status [$(($(date +%s) - start))s]"
  if [[ $verdict != pass ]]; then
    failed+=("$name")
    for f in console.log guest.log factorytest.log guest-after-reboot.log factorytest-after-reboot.log; do
      if [[ -f $out/$f ]]; then echo "---- $name/$f (end)"; tail -n 40 "$out/$f"; fi
    done
  fi
done
if ((${#failed[@]})); then
  echo "hil: FAILED: ${failed[*]}"
  exit 1
fi
echo "hil: all ${#scenarios[@]} scenarios passed (output in $work/out)"
