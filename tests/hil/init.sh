#!/bin/sh
# /init of the test machine's initramfs (made by scripts/hil.sh). Lays the
# machine out as a phone (framebuffer at /dev/graphics/fb0, touch panel and
# keys under /dev/input, /productinfo on a disk of its own, /data, /cache),
# then lets the guest
# helper start factorytest and run the scenario named on the kernel command
# line (hil_scenario, hil_bpp). Everything it reports goes to /hil/out, the
# host's shared folder.
/bin/busybox --install -s /bin
export PATH=/bin:/sbin:/system/bin
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev
mount -t tmpfs tmpfs /tmp

# scripts/hil.sh lists the modules of each step in load order, with their
# parameters, for the machine's processor and devices.
load_modules() {
  while read -r m args; do
    insmod "/lib/modules/$m.ko" $args || echo "init: insmod $m failed"
  done <"/lib/modules/$1.list"
}
load_modules share
mount -t 9p -o trans=virtio,version=9p2000.L,msize=262144 hilout /hil/out || {
  echo "init: no shared folder"; poweroff -f; }
# A later boot: the scenario goes on when the program rebooted the machine
# where the scenario expected it; any other reboot stops here.
phase=
if [ -f /hil/out/boots ]; then
  echo "boot $(cat /proc/uptime)" >>/hil/out/boots
  grep -q reboot-pending /hil/out/status 2>/dev/null || { sync; poweroff -f; }
  phase=--after-reboot
else
  echo "boot $(cat /proc/uptime)" >/hil/out/boots
fi

# /productinfo: the factory data partition, an ext4 disk that keeps the
# configuration and the result files across a reboot.
load_modules disks
n=0
while [ ! -b /dev/vdb ] && [ $n -lt 100 ]; do sleep 0.05; n=$((n + 1)); done
# The disks by their labels (the order of virtio devices differs between
# boards), /dev/vda and /dev/vdb where the labels cannot be read.
productinfo=$(findfs LABEL=productinfo 2>/dev/null || echo /dev/vda)
cache=$(findfs LABEL=cache 2>/dev/null || echo /dev/vdb)
mount -t ext4 "$productinfo" /productinfo || { echo "fail: no /productinfo disk" >/hil/out/status; poweroff -f; }
# /cache: the recovery command of a factory reset is kept there across the reboot.
mount -t ext4 "$cache" /cache || { echo "fail: no /cache disk" >/hil/out/status; poweroff -f; }

# The panel: a framebuffer with room for two 720x1280 pages (vfb, or a GPU's
# framebuffer emulation).
load_modules panel
n=0
while [ ! -e /sys/class/graphics/fb0/dev ] && [ $n -lt 100 ]; do sleep 0.05; n=$((n + 1)); done
/hil/hil-guest fb-mode "${hil_bpp:-32}" || { echo "fail: framebuffer mode" >/hil/out/status; poweroff -f; }
mkdir -p /dev/graphics
IFS=: read -r major minor </sys/class/graphics/fb0/dev
mknod /dev/graphics/fb0 c "$major" "$minor"
load_modules input

mkdir -p /data/local /data/misc
chmod 0771 /data
/hil/hil-guest run "/hil/scenarios/${hil_scenario}.hil" /hil/out $phase >"/hil/out/guest${phase#-}.log" 2>&1
umount /productinfo /cache
sync
poweroff -f
