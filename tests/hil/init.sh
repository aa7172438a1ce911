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

for m in virtio_ring virtio virtio_pci_modern_dev virtio_pci_legacy_dev virtio_pci \
         netfs fscache 9pnet 9pnet_virtio 9p; do
  insmod /lib/modules/$m.ko || echo "init: insmod $m failed"
done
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
for m in crc16 crc32c_generic mbcache jbd2 ext4 virtio_blk; do
  insmod /lib/modules/$m.ko || echo "init: insmod $m failed"
done
n=0
while [ ! -b /dev/vdb ] && [ $n -lt 100 ]; do sleep 0.05; n=$((n + 1)); done
mount -t ext4 /dev/vda /productinfo || { echo "fail: no /productinfo disk" >/hil/out/status; poweroff -f; }
# /cache: the recovery command of a factory reset is kept there across the reboot.
mount -t ext4 /dev/vdb /cache || { echo "fail: no /cache disk" >/hil/out/status; poweroff -f; }

# The panel: a virtual framebuffer with room for two 720x1280 pages at 32 bits.
insmod /lib/modules/vfb.ko vfb_enable=1 videomemorysize=7372800
/hil/hil-guest fb-mode "${hil_bpp:-32}" || { echo "fail: framebuffer mode" >/hil/out/status; poweroff -f; }
mkdir -p /dev/graphics
IFS=: read -r major minor </sys/class/graphics/fb0/dev
mknod /dev/graphics/fb0 c "$major" "$minor"
insmod /lib/modules/evdev.ko
insmod /lib/modules/uinput.ko

mkdir -p /data/local /data/misc
chmod 0771 /data
/hil/hil-guest run "/hil/scenarios/${hil_scenario}.hil" /hil/out $phase >"/hil/out/guest${phase#-}.log" 2>&1
umount /productinfo /cache
sync
poweroff -f
