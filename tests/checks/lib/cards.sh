# Shared by the card checks: FAT card images on loop devices, shown to the drive table as the
# media of a USB card reader. Source it inside a private mount namespace, as root, after
# setting `work` (a scratch folder); `loops` holds the loop devices for the caller's clean-up.

loops=()

# card_image FILE SIZE LABEL [mkfs.vfat options]
card_image() {
  truncate -s "$2" "$1"
  mkfs.vfat ${4:-} -n "$3" "$1" >/dev/null
}

# attach_cards IMAGE...: a loop device for each image, then a sysfs of our own bound over /sys
# in which each loop device is a USB card reader's medium (sdb, sdc, ...; removable). The kernel
# reports loop devices as fixed storage that can never be a card.
attach_cards() {
  local img loop number name disk host=6 sys="$work/sys"
  for img in "$@"; do loops+=("$(losetup -f --show "$img")"); done
  mkdir -p "$sys/dev/block" "$sys/class/block"
  for loop in "${loops[@]}"; do
    number="$(lsblk -dno MAJ:MIN "$loop" | tr -d ' ')"
    name="sd$(printf "\\x$(printf %x $((98 + host - 6)))")"
    disk="devices/pci0000:00/usb1/1-$host/1-$host:1.0/host$host/target$host:0:0/$host:0:0:0/block/$name"
    mkdir -p "$sys/$disk"
    echo "$number" >"$sys/$disk/dev"
    echo 1 >"$sys/$disk/removable"
    echo $(($(blockdev --getsize64 "$loop") / 512)) >"$sys/$disk/size"
    ln -s "../../$disk" "$sys/dev/block/$number"
    ln -s "../../$disk" "$sys/class/block/$name"
    host=$((host + 1))
  done
  mount --bind "$sys" /sys
}

# mount_fat DEVICE MOUNTPOINT: the FUSE FAT driver, writable (the kernel here has no vfat).
mount_fat() { fusefat -o "rw+,blkdev,fsname=$1" "$1" "$2" >/dev/null 2>&1; }

# media_folder: a tmpfs of our own over /media, where the desktop mounts cards.
media_folder() {
  mkdir -p "$work/media"
  mount -t tmpfs tmpfs "$work/media"
  mount --bind "$work/media" /media
}

# detach_cards: undoes attach_cards and media_folder; the mounts named are unmounted first.
detach_cards() {
  local m l
  for m in "$@" /media "$work/media" /sys; do umount -l "$m" 2>/dev/null || true; done
  for l in "${loops[@]}"; do losetup -d "$l" 2>/dev/null || true; done
}

# bare FOLDER WHAT: fails unless the host folder behind a mount point is empty.
bare() { [ -z "$(ls -A "$1")" ] || fail "$2: $1 is not empty: $(ls -A "$1")"; }
