#!/usr/bin/env bash
# hil.sh [--arch x86-64|arm64|armhf] BUILD_DIR [SCENARIO...]: runs the device
# build `factorytest` on a real Linux kernel. Boots Debian's kernel for that
# processor under QEMU (software emulation) with an initramfs made here:
# busybox, the framebuffer, uinput, evdev, disk and 9p modules, factorytest
# and the guest helper with their libraries, and the scenarios of tests/hil/;
# plus ext4 disks for /productinfo (with the board's PCBA.conf) and /cache.
# One boot per scenario (two when it reboots); screenshots, result files and
# logs come back through a shared folder into BUILD_DIR/hil/out/SCENARIO/.
# BUILD_DIR must hold factorytest and tests/hil-guest built for that
# processor (scripts/build.sh DIR --arch arm64|armhf for the ARM ones).
#
#   x86-64 (default): the machine's own kernel (package linux-image-amd64)
#          with the virtual framebuffer vfb, on PCI virtio devices.
#   arm64, armhf: Debian's arm64 and 32-bit ARM (armmp-lpae) kernels on QEMU's
#          "virt" board, fetched with apt-get download into the cache folder
#          FT_HIL_CACHE (default ~/.cache/factorytest-hil), with virtio-gpu's
#          framebuffer (its own channel layout: red at bit 16, no alpha) on
#          virtio-mmio devices. That framebuffer has no 16-bit mode: the
#          scenarios marked "#: bpp=16" are skipped there.
# Default scenarios: every tests/hil/*.hil.
set -euo pipefail
# mkfs.ext4 and depmod live in sbin, which a user's PATH may lack.
PATH=$PATH:/usr/sbin:/sbin
root=$(cd "$(dirname "$0")/.." && pwd)
arch=x86-64
if [[ ${1:-} == --arch ]]; then
  arch=${2:-}
  shift 2
fi
build=$(cd "$1" && pwd); shift
work=$build/hil
boot_timeout=${FT_HIL_TIMEOUT:-120}
cache=${FT_HIL_CACHE:-${XDG_CACHE_HOME:-${HOME:-/tmp}/.cache}/factorytest-hil}

# Fetches and unpacks Debian package $1 (name:arch) into the cache once;
# prints the folder it is unpacked in.
fetch_package() {
  local dir=$cache/${1//:/_}
  if [[ ! -f $dir/.unpacked ]]; then
    rm -rf "$dir"
    mkdir -p "$dir/deb"
    (cd "$dir/deb" && apt-get download -q "$1" >&2) || {
      echo "hil: cannot download $1" >&2
      return 1
    }
    dpkg-deb -x "$dir"/deb/*.deb "$dir"
    rm -rf "$dir/deb"
    touch "$dir/.unpacked"
  fi
  echo "$dir"
}

case $arch in
  x86-64)
    kernel=$(ls -1 /boot/vmlinuz-* 2>/dev/null | sort -V | tail -n 1)
    [[ -n $kernel ]] || { echo "hil: no kernel in /boot (package linux-image-amd64)"; exit 1; }
    kver=${kernel#/boot/vmlinuz-}
    modroot=/lib/modules/$kver
    busybox=/bin/busybox
    triplet=x86_64-linux-gnu
    console=ttyS0
    qemu=(qemu-system-x86_64 -accel tcg -m 512 -smp 1)
    ;;
  arm64 | armhf)
    if [[ $arch == arm64 ]]; then
      image_pkg=linux-image-arm64:arm64 triplet=aarch64-linux-gnu
      qemu=(qemu-system-aarch64 -M virt -cpu cortex-a53 -smp 2 -m 1024)
    else
      image_pkg=linux-image-armmp-lpae:armhf triplet=arm-linux-gnueabihf
      qemu=(qemu-system-arm -M virt -cpu cortex-a15 -smp 2 -m 1024)
    fi
    # The virtio devices of the virt board in their modern form (the GPU
    # stays unbound otherwise).
    qemu+=(-global virtio-mmio.force-legacy=false)
    # The kernel package that the meta-package names today.
    kpkg=$(apt-cache depends "$image_pkg" 2>/dev/null | sed -n 's/^ *Depends: *\(linux-image-[^ ]*\).*/\1/p' | head -n 1)
    [[ -n $kpkg ]] || { echo "hil: apt knows no $image_pkg (scripts/setup.sh --arm adds the architecture)"; exit 1; }
    kdir=$(fetch_package "$kpkg")
    kernel=$(ls -1 "$kdir"/boot/vmlinuz-* | head -n 1)
    kver=${kernel##*/vmlinuz-}
    modroot=$kdir/lib/modules/$kver
    busybox=$(fetch_package "busybox-static:$arch")/bin/busybox
    console=ttyAMA0
    ;;
  *) echo "hil: unknown architecture $arch (x86-64, arm64, armhf)"; exit 2 ;;
esac
[[ -d $modroot/kernel ]] || { echo "hil: no modules for $kver"; exit 1; }

rm -rf "$work/root" "$work/vmlinux" "$work/initramfs.cpio"
mkdir -p "$work/root" "$work/out"
cd "$work"

boot_image=$kernel
case $arch in
  x86-64)
    # The ELF kernel inside the bzImage boots directly (PVH entry), without
    # the few seconds of decompression under emulation; the bzImage is the
    # fallback.
    offset=$(LC_ALL=C grep -obUaP '\xfd7zXZ\x00' "$kernel" | head -n 1 | cut -d: -f1 || true)
    if [[ -n $offset ]]; then
      tail -c +$((offset + 1)) "$kernel" | xz -dc >vmlinux 2>/dev/null || true
      if [[ $(head -c 4 vmlinux | od -An -c | tr -d ' ') == '177ELF' ]]; then boot_image=$work/vmlinux; fi
    fi
    ;;
  armhf)
    # The zImage decompresses itself slowly under emulation: its XZ payload
    # (the last XZ header in it; an earlier match is part of the
    # decompressor's own code) is unpacked here and booted as an
    # uncompressed U-Boot image at the board's usual load address.
    offset=$(LC_ALL=C grep -obUaP '\xfd7zXZ\x00' "$kernel" | tail -n 1 | cut -d: -f1 || true)
    if [[ -n $offset ]]; then
      tail -c +$((offset + 1)) "$kernel" | xz -dc >Image 2>/dev/null || true
      if [[ -s Image ]] && mkimage -A arm -O linux -T kernel -C none -a 0x40208000 -e 0x40208000 \
        -n "linux-$kver" -d Image vmlinux >/dev/null; then
        boot_image=$work/vmlinux
      fi
      rm -f Image
    fi
    ;;
esac

# ---- the initramfs ----
r=$work/root
mkdir -p "$r"/{bin,sbin,proc,sys,dev,tmp,mnt,lib/modules,system/bin,productinfo,data,cache,hil/out,hil/scenarios}
cp "$busybox" "$r/bin/busybox"
ln -s busybox "$r/bin/sh"

# Kernel modules, each after the modules it depends on, in four lists that
# /init loads in turn: the shared folder's transport, the disks, the panel
# (framebuffer) and the input devices. Modules built into the kernel are
# left out.
declare -A module_file module_done module_args
while IFS= read -r f; do
  n=${f##*/}
  n=${n%%.ko*}
  module_file[${n//-/_}]=$f
done < <(find "$modroot/kernel" -name '*.ko' -o -name '*.ko.xz' -o -name '*.ko.zst')
builtin=$(sed 's|.*/||; s|\.ko$||; s|-|_|g' "$modroot/modules.builtin" 2>/dev/null || true)
add_module() {  # NAME LIST
  local n=${1//-/_} f dep
  [[ -z ${module_done[$n]:-} ]] || return 0
  module_done[$n]=1
  f=${module_file[$n]:-}
  if [[ -z $f ]]; then
    grep -qx "$n" <<<"$builtin" && return 0
    echo "hil: module $n not found under $modroot"
    exit 1
  fi
  for dep in $(modinfo -F depends "$f" | tr ',' ' '); do add_module "$dep" "$2"; done
  case $f in
    *.xz) xz -dc "$f" >"$r/lib/modules/$n.ko" ;;
    *.zst) zstd -qdc "$f" >"$r/lib/modules/$n.ko" ;;
    *) cp "$f" "$r/lib/modules/$n.ko" ;;
  esac
  echo "$n ${module_args[$n]:-}" >>"$r/lib/modules/$2.list"
}
if [[ $arch == x86-64 ]]; then
  share=(virtio_ring virtio virtio_pci_modern_dev virtio_pci_legacy_dev virtio_pci netfs fscache 9pnet 9pnet_virtio 9p)
  # A virtual framebuffer with room for two 720x1280 pages at 32 bits.
  panel=(vfb)
  module_args[vfb]="vfb_enable=1 videomemorysize=7372800"
else
  share=(virtio_mmio 9pnet 9pnet_virtio netfs fscache 9p)
  # virtio-gpu with the DRM framebuffer emulation, two pages high.
  panel=(virtio_gpu)
  module_args[drm_kms_helper]="drm_fbdev_overalloc=200"
fi
for m in "${share[@]}"; do add_module "$m" share; done
for m in crc16 crc32c_generic mbcache jbd2 ext4 virtio_blk; do add_module "$m" disks; done
for m in "${panel[@]}"; do add_module "$m" panel; done
for m in evdev uinput; do add_module "$m" input; done

cp "$build/factorytest" "$r/system/bin/factorytest"
cp "$build/tests/hil-guest" "$r/hil/hil-guest"
# The programs' libraries at the paths their loader looks in.
copy_lib() {
  mkdir -p "$r$(dirname "$1")"
  [[ -e $r$1 ]] || cp -L "$1" "$r$1"
}
if [[ $arch == x86-64 ]]; then
  for bin in "$build/factorytest" "$build/tests/hil-guest"; do
    ldd "$bin" | grep -o '/[^ ]*' | while read -r lib; do copy_lib "$lib"; done
  done
else
  # A foreign program: its loader and needed libraries are walked with
  # readelf, looked up in its run path and the architecture's folders.
  copy_needed() {  # ELF
    local lib dir found runpath
    runpath=$(readelf -d "$1" | sed -n 's/.*(RUNPATH).*\[\(.*\)\]/\1/p; s/.*(RPATH).*\[\(.*\)\]/\1/p' | tr ':' ' ')
    for lib in $(readelf -d "$1" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'); do
      found=
      for dir in $runpath /lib/$triplet /usr/lib/$triplet; do
        if [[ -e $dir/$lib ]]; then
          found=$dir/$lib
          break
        fi
      done
      [[ -n $found ]] || { echo "hil: library $lib of $1 not found"; exit 1; }
      if [[ ! -e $r$found ]]; then
        copy_lib "$found"
        copy_needed "$found"
      fi
    done
  }
  for bin in "$build/factorytest" "$build/tests/hil-guest"; do
    interp=$(readelf -l "$bin" | sed -n 's/.*Requesting program interpreter: \(.*\)\]/\1/p')
    machine=$(readelf -h "$bin" | sed -n 's/^ *Machine: *//p')
    [[ $machine == "$([[ $arch == arm64 ]] && echo AArch64 || echo ARM)" ]] ||
      { echo "hil: $bin is built for $machine, not $arch"; exit 1; }
    copy_lib "$interp"
    copy_needed "$bin"
  done
fi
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
skipped=0
for name in "${scenarios[@]}"; do
  script=$root/tests/hil/$name.hil
  [[ -f $script ]] || { echo "hil: no scenario $name"; exit 2; }
  # "#: bpp=16" in a scenario picks the framebuffer depth (default 32).
  bpp=$(sed -n 's/^#: *bpp=\([0-9]*\).*/\1/p' "$script" | head -n 1)
  if [[ $arch != x86-64 && ${bpp:-32} != 32 ]]; then
    echo "hil: $arch $name: skipped (virtio-gpu's framebuffer offers 32 bits per pixel only)"
    skipped=$((skipped + 1))
    continue
  fi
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
  if [[ $arch == x86-64 ]]; then
    devices=(-virtfs "local,path=$out,mount_tag=hilout,security_model=none,id=hilout"
             -drive "file=$work/productinfo.img,format=raw,if=virtio"
             -drive "file=$work/cache.img,format=raw,if=virtio")
  else
    devices=(-fsdev "local,id=hilout,path=$out,security_model=none"
             -device virtio-9p-device,fsdev=hilout,mount_tag=hilout
             -drive "file=$work/productinfo.img,format=raw,if=none,id=productinfo"
             -device virtio-blk-device,drive=productinfo
             -drive "file=$work/cache.img,format=raw,if=none,id=cache"
             -device virtio-blk-device,drive=cache
             -device virtio-gpu-device,xres=720,yres=1280)
  fi
  start=$(date +%s)
  rc=0
  timeout "$boot_timeout" "${qemu[@]}" "${no_reboot[@]}" \
    -nodefaults -no-user-config -display none -nic none \
    -serial "file:$out/console.log" -monitor none "${devices[@]}" \
    -kernel "$boot_image" -initrd initramfs.cpio \
    -append "console=$console panic=-1 quiet cryptomgr.notests fbcon=map:1 hil_scenario=$name hil_bpp=${bpp:-32}" \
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
  # The kernel's event record as the helper read it back.
  events=$(sed -n 's/^hil-guest: input events of \([0-9]*\) bytes.*/\1/p' "$out/guest.log" 2>/dev/null | head -n 1)
  [[ $verdict != pass || -z $events ]] || status="$status, $events-byte input events"
  echo "hil: $arch $name: $status [$(($(date +%s) - start))s]"
  if [[ $verdict != pass ]]; then
    failed+=("$name")
    for f in console.log guest.log factorytest.log guest-after-reboot.log factorytest-after-reboot.log; do
      if [[ -f $out/$f ]]; then echo "---- $name/$f (end)"; tail -n 40 "$out/$f"; fi
    done
  fi
done
if ((${#failed[@]})); then
  echo "hil: $arch: FAILED: ${failed[*]}"
  exit 1
fi
note=
((skipped == 0)) || note=", $skipped skipped"
echo "hil: $arch: all $((${#scenarios[@]} - skipped)) scenarios passed$note (output in $work/out)"
