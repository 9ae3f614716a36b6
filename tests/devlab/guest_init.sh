#!/bin/busybox sh
# The guest's first process: real drivers, the host's files, then the lab's command.
# The guest has no udev: modules are loaded here, in the order the harness wrote them.
/bin/busybox --install -s /bin
mount -t proc proc /proc
mount -t sysfs sys /sys
mount -t devtmpfs dev /dev
for m in $(cat /modules.order); do insmod "/modules/$m" || echo "devlab: insmod $m failed"; done

script=$(sed -n 's/.*quorvane\.script=\([^ ]*\).*/\1/p' /proc/cmdline)

# The host's root, read-only, under a tmpfs that takes the guest's writes.
mkdir -p /host /rw /newroot
mount -t 9p -o trans=virtio,version=9p2000.L,ro,msize=262144,cache=loose hostroot /host
mount -t tmpfs -o size=512m rw /rw
mkdir -p /rw/upper /rw/work
mount -t overlay -o lowerdir=/host,upperdir=/rw/upper,workdir=/rw/work overlay /newroot
mount --move /proc /newroot/proc
mount --move /sys /newroot/sys
mount --move /dev /newroot/dev
mkdir -p /newroot/dev/pts
mount -t devpts devpts /newroot/dev/pts
# Lock files of the host's processes mean nothing here.
mount -t tmpfs lock /newroot/run/lock
mount -t configfs none /newroot/sys/kernel/config
# usbmon: what the host's drivers tell the CDC-ACM board.
mount -t debugfs none /newroot/sys/kernel/debug
chroot /newroot /bin/sh -c "cd / && exec $script" </dev/console >/dev/console 2>&1
echo "devlab: guest command ended with $?" >/dev/console
poweroff -f
