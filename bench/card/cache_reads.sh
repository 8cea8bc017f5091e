#!/usr/bin/env bash
# Measures, for docs/card-reads.md, whether a read after posix_fadvise(POSIX_FADV_DONTNEED) and a
# read through an O_DIRECT open reach the device on fusefat, exfat-fuse, ext4 and tmpfs: each file
# system lies on an image served by lying-card (direct_io, so the layer's read counter sees every
# read that leaves the file system). fusefat on the served file itself and, as a real card is
# mounted, on a loop device with direct I/O over it (the block device's own page cache stays
# between the driver and the device); exfat-fuse and ext4, which need a block device, on such a
# loop device. As root, in a private mount namespace.
#
#   bench/card/cache_reads.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/../.."
build="$(cd "${1:-build}" && pwd)"
layer="$build/bin/lying-card"
here="$(pwd)/bench/card"
[ -x "$layer" ] || { echo "cache_reads: $layer is not built"; exit 1; }
if [ -z "${PELMO_CACHE_READS_INSIDE:-}" ]; then
  PELMO_CACHE_READS_INSIDE=1 exec unshare -m --propagation private bash "$0" "$build"
fi
work="$(mktemp -d /tmp/pelmo-cache-reads-XXXXXX)"
cleanup() {
  for m in "$work"/*.mnt "$work"/*.layer; do umount -l "$m" 2>/dev/null || true; done
  [ -n "${loop:-}" ] && losetup -d "$loop" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
cd "$work"
printf '%-12s %-8s %-20s %8s %8s %8s\n' "fs" mode outcome written read device
show() { sed "s/^/$(printf '%-12s ' "$1")/"; }

for fs in fusefat fusefat-loop exfat-fuse ext4; do
  truncate -s 64M "$fs.img"
  case "$fs" in
    fusefat*) mkfs.vfat -F 32 "$fs.img" >/dev/null ;;
    exfat-fuse) mkfs.exfat "$fs.img" >/dev/null ;;
    ext4) mkfs.ext4 -q -F "$fs.img" ;;
  esac
  mkdir -p "$fs.layer" "$fs.mnt"
  "$layer" "$fs.img" "$fs.layer" --counts "$fs.counts"
  [ "$fs" = fusefat ] || loop="$(losetup --direct-io=on -f --show "$fs.layer/$fs.img")"
  case "$fs" in
    fusefat) fusefat -o rw+ "$fs.layer/$fs.img" "$fs.mnt" >/dev/null 2>&1 ;;
    fusefat-loop) fusefat -o "rw+,blkdev,fsname=$loop" "$loop" "$fs.mnt" >/dev/null 2>&1 ;;
    exfat-fuse) mount.exfat-fuse "$loop" "$fs.mnt" >/dev/null 2>&1 ;;
    ext4) mount "$loop" "$fs.mnt" ;;
  esac
  mountpoint -q "$fs.mnt" || { echo "cache_reads: $fs did not mount"; exit 1; }
  python3 "$here/cache_reads.py" "$fs.mnt" "$fs.counts" | show "$fs"
  for _ in $(seq 50); do umount "$fs.mnt" 2>/dev/null && break; sleep 0.1; done
  if [ -n "${loop:-}" ]; then losetup -d "$loop"; loop=""; fi
  for _ in $(seq 50); do umount "$fs.layer" 2>/dev/null && break; sleep 0.1; done
done
mkdir -p tmpfs.mnt
mount -t tmpfs tmpfs tmpfs.mnt
python3 "$here/cache_reads.py" tmpfs.mnt - | show tmpfs
umount tmpfs.mnt
