#!/usr/bin/env bash
# Cards that lie, from real parts: a FAT32 image served by lying-card (tests/card_layer, a FUSE
# layer with direct_io, so that every read of the image reaches it) and mounted with fusefat on
# the served file itself (a loop device's cache would answer fusefat's reads). The layer makes it
# a counterfeit card (writes past a limit land on earlier data), a card that returns one flipped
# byte, and one whose block fails to read once written. card-run and the wizard under Xvfb must
# refuse each: "[ERROR_EXTRACT_2]", no new zulp.xml, a log line naming the file and the offset;
# the same image without a lie upgrades. Then what reaches the card: ext4 on a direct-io loop
# device over the layer's image, where the reads of the check must reach the device (and nearly
# none with --no-cache-bypass), and the bytes the program writes over a card that already holds
# the package (only zulp.xml) and over one where a third of the files differ.
# PELMO_CARD_LIES_TODAY=1 prints each outcome and the figures without asserting them.
# Runs in private mount and network namespaces; needs root, unshare, /dev/fuse, fusefat,
# mkfs.vfat, mtools, mkfs.ext4, losetup, strace and python3, and says so and passes without them.
set -euo pipefail
cd "$(dirname "$0")/../.."
repo="$(pwd)"
build="$(cd "${BUILD_DIR:-build}" && pwd)"
run="$build/bin/card-run"
server="$build/bin/pelmo-test-server"
layer="$build/bin/lying-card"
wizard="$build/bin/pelmo-upgrader"

if [ -z "${PELMO_CARD_LIES_INSIDE:-}" ]; then
  for tool in unshare losetup fusefat mkfs.vfat mkfs.ext4 mtools strace ip python3; do
    command -v "$tool" >/dev/null || { echo "card_lies: skipped, $tool is missing"; exit 0; }
  done
  [ "$(id -u)" = 0 ] || { echo "card_lies: skipped, needs root for FUSE and loop devices"; exit 0; }
  [ -e /dev/fuse ] || { echo "card_lies: skipped, no /dev/fuse"; exit 0; }
  [ -x "$layer" ] || { echo "card_lies: skipped, lying-card is not built (libfuse3-dev)"; exit 0; }
  [ -x "$run" ] && [ -x "$server" ] || { echo "card_lies: card-run or pelmo-test-server is not built"; exit 1; }
  PELMO_CARD_LIES_INSIDE=1 exec unshare -m -n --propagation private bash "$0"
fi

work="$(mktemp -d /tmp/pelmo-card-lies-XXXXXX)"
pids=()
mounts=()
cleanup() {
  local m
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  for ((i = ${#mounts[@]} - 1; i >= 0; i--)); do umount -l "${mounts[$i]}" 2>/dev/null || true; done
  [ -f "$work/ports" ] && "$server" --stop "$work/ports" >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "card_lies: $*" >&2; exit 1; }
cd "$work"
ip link set lo up

. "$repo/tests/checks/lib/lying_cards.sh"
make_package
"$server" --package zulp.zip --version 2.0 --ports ports --background --lifetime 900
host="127.0.0.1:$(awk '$1 == "good" { print $2 }' ports)"
make_base

# card_run NAME IMAGE: card-run on the served image's card; its word in NAME.out, its standard
# error (the message boxes) in NAME.err, its log in NAME.log.
card_run() {
  local name="$1" image="$2"
  shift 2
  mkdir -p "tmp-$name" "state-$name"
  chmod 700 "tmp-$name"
  TMPDIR="$work/tmp-$name" XDG_STATE_HOME="$work/state-$name" \
    "$@" "$run" "$image.card" "$host" >"$name.out" 2>"$name.err" || true
  cp "state-$name/pelmo-upgrader/log" "$name.log" 2>/dev/null || : >"$name.log"
}
# A: the image without a lie upgrades; where each file of the package lands on it tells the lies
# below where to strike.
cp --sparse=always base.img clean.img
serve clean.img
card_run clean clean.img
unserve clean.img
[ "$(cat clean.out)" = upgraded ] || fail "clean: $(cat clean.out) $(cat clean.err)"
cmp -s <(manifest_of clean.img) package/zulp.xml || fail "clean: the manifest was not written"
find_offsets clean.img
lie_cases

# box_shown FILE KEY: FILE (card-run's standard error, where it answers the boxes) holds the
# English text of the label [KEY], every line of it.
box_shown() {
  python3 -B - "$1" "$2" "$repo/res/labels" <<'PY'
import sys
sys.path.insert(0, sys.argv[3])
import make_labels
text = dict(make_labels.ENGLISH)[sys.argv[2]].split('\r\n')
shown = open(sys.argv[1], errors='replace').read().replace('\r\n', '\n')
sys.exit(0 if all(line in shown for line in text) and '\n'.join(text) in shown else 1)
PY
}

# refused NAME IMAGE FILE OFFSET [LIE...]: the run refused the card with the file and offset in its log.
refused() {
  local name="$1" image="$2" file="$3" offset="$4"
  local word
  word="$(cat "$name.out")"
  [ "$word" = installfailed ] || fail "$name: ended \"$word\", not refused"
  box_shown "$name.err" ERROR_EXTRACT_2 || fail "$name: no [ERROR_EXTRACT_2] box: $(cat "$name.err")"
  shift 4
  [ "$(manifest_of "$image" "$@")" = "$(cat old.xml)" ] || fail "$name: a new zulp.xml was written"
  logged "$name.log" "$file" "$offset" ||
    fail "$name: no log line names $file and offset $offset: $(cat "$name.log")"
}

for lie in "${lies[@]}"; do
  IFS='|' read -r options file offset changed <<<"$lie"
  set -- $options
  name=$1
  shift
  cp --sparse=always base.img "$name.img"
  serve "$name.img" "$@"
  card_run "$name" "$name.img"
  # The rig itself: the card does lie to a reader of the file.
  lies_to_readers "$name.img.card" "$changed" || fail "$name: $changed reads back unchanged"
  unserve "$name.img"
  if [ -n "${PELMO_CARD_LIES_TODAY:-}" ]; then
    echo "card_lies: $name: $(cat "$name.out"); manifest $(manifest_of "$name.img" "$@" | tr -d '\r\n')"
    continue
  fi
  refused "$name" "$name.img" "$file" "$offset" "$@"
done


# The same cards before the real wizard under Xvfb, driven by keys: the fusefat mount of the
# served image is named /dev/sdb, which a sysfs of our own makes a USB card reader's medium, and
# an update server on port 80 of 127.0.0.1 stands for the update host (an /etc/hosts of our own).
host_name="$(sed -n 's/^PELMO_UPDATE_HOST:STRING=//p' "$build/CMakeCache.txt")"
wizard_rig=""
if [ -x "$wizard" ] && command -v Xvfb >/dev/null && command -v xdotool >/dev/null; then
  case "$host_name" in
    *:* | */* | "") ;;
    *) wizard_rig=yes ;;
  esac
fi
if [ -n "$wizard_rig" ]; then
  echo "127.0.0.1 $host_name" >hosts
  mount --bind hosts /etc/hosts
  mounts+=(/etc/hosts)
  disk="devices/pci0000:00/usb1/1-6/1-6:1.0/host6/target6:0:0/6:0:0:0/block/sdb"
  mkdir -p "sys/$disk" sys/dev/block sys/class/block media
  echo 8:16 >"sys/$disk/dev"
  echo 1 >"sys/$disk/removable"
  echo $(($(stat -c %s base.img) / 512)) >"sys/$disk/size"
  ln -s "../../$disk" sys/dev/block/8:16
  ln -s "../../$disk" sys/class/block/sdb
  mount -t tmpfs tmpfs media
  mount --bind media /media
  mounts+=("$work/media" /media)
  mkdir -p /media/CARD site/upgrade
  cp zulp.zip site/upgrade/zulp.zip
  printf '<VERSION>2.0</VERSION>' >site/upgrade/zulp.xml
  (cd site && exec python3 -m http.server --bind 127.0.0.1 80 >/dev/null 2>&1) &
  pids+=($!)
  Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>display >/dev/null 2>&1 &
  pids+=($!)
  for _ in $(seq 50); do [ -s display ] && break; sleep 0.1; done
  export DISPLAY=":$(cat display)" QT_QPA_PLATFORM=xcb
  mount --bind sys /sys
  mounts+=(/sys)
fi

# wizard NAME IMAGE [LIE...]: one wizard run from its first page over the served image mounted at
# /media/CARD; Return on its newest window each second (Next, Next, the box's OK, Finish).
wizard_run() {
  local name="$1" image="$2"
  shift 2
  card_at=/media/CARD fat_options=allow_other,fsname=/dev/sdb serve "$image" "$@"
  export HOME="$work/home-$name" XDG_RUNTIME_DIR="$work/xdg-$name"
  mkdir -p "$HOME" "$XDG_RUNTIME_DIR"
  chmod 700 "$XDG_RUNTIME_DIR"
  "$wizard" >"$name.out" 2>&1 &
  local app=$! window
  for _ in $(seq 90); do
    kill -0 $app 2>/dev/null || break
    window="$(xdotool search --onlyvisible --pid $app 2>/dev/null | tail -1 || true)"
    [ -n "$window" ] && xdotool windowfocus --sync "$window" key Return 2>/dev/null || true
    sleep 1
  done
  kill -0 $app 2>/dev/null && { kill $app; fail "$name: the wizard did not end"; }
  cp "$HOME/.local/state/pelmo-upgrader/log" "$name.log" 2>/dev/null || : >"$name.log"
  card_at=/media/CARD unserve "$image"
}
if [ -n "$wizard_rig" ]; then
  cp --sparse=always base.img wizard-clean.img
  wizard_run wizard-clean wizard-clean.img
  cmp -s <(manifest_of wizard-clean.img) package/zulp.xml ||
    fail "wizard-clean: the card was not upgraded: $(cat wizard-clean.log)"
  for lie in "${lies[@]}"; do
    IFS='|' read -r options file offset changed <<<"$lie"
    set -- $options
    name=wizard-$1
    shift
    cp --sparse=always base.img "$name.img"
    wizard_run "$name" "$name.img" "$@"
    manifest="$(manifest_of "$name.img" "$@")"
    if [ -n "${PELMO_CARD_LIES_TODAY:-}" ]; then
      echo "card_lies: $name: manifest $(tr -d '\r\n' <<<"$manifest")"
      continue
    fi
    [ "$manifest" = "$(cat old.xml)" ] || fail "$name: a new zulp.xml was written"
    logged "$name.log" "$file" "$offset" ||
      fail "$name: no log line names $file and offset $offset: $(cat "$name.log")"
  done
  umount -l /sys
else
  echo "card_lies: the wizard's runs skipped (no Xvfb, xdotool, wizard, or the update host has a port)"
fi

# B: the reads of the check reach the device where the kernel caches: ext4 on a loop device with
# direct I/O over the layer's image (so that the loop keeps no cache of its own). A fresh run
# writes the package, so each of its files is in the page cache when the check reads it back.
package_bytes=$(find package -type f -printf '%s\n' | awk '{ s += $1 } END { print s }')
truncate -s 128M ext4.img
mkfs.ext4 -q -F ext4.img
mkdir -p ext4.img.layer ext4.img.card
"$layer" ext4.img ext4.img.layer --counts ext4.img.counts
mounts+=("$work/ext4.img.layer")
loop="$(losetup --direct-io=on -f --show ext4.img.layer/ext4.img)"
losetup -l -n -O DIO "$loop" | grep -q 1 || fail "ext4: the loop device does no direct I/O"
mount "$loop" ext4.img.card
mounts+=("$work/ext4.img.card")
# reads NAME [card-run option]: card-run over the older layout on ext4; the bytes the layer read.
reads() {
  rm -rf ext4.img.card/private ext4.img.card/zulp.dol
  mkdir ext4.img.card/private
  cp old.dol ext4.img.card/zulp.dol
  cp old.xml ext4.img.card/zulp.xml
  sync
  local before after
  before=$(counted ext4.img.counts read)
  mkdir -p "tmp-$1" "state-$1"
  chmod 700 "tmp-$1"
  TMPDIR="$work/tmp-$1" XDG_STATE_HOME="$work/state-$1" \
    "$run" ${2:-} ext4.img.card "$host" >"$1.out" 2>"$1.err" || true
  after=$(counted ext4.img.counts read)
  [ "$(cat "$1.out")" = upgraded ] || fail "$1: $(cat "$1.out") $(cat "$1.err")"
  echo $((after - before))
}
bypassed=$(reads ext4-bypass)
cached=$(reads ext4-cached "$([ -n "${PELMO_CARD_LIES_TODAY:-}" ] || echo --no-cache-bypass)")
echo "card_lies: ext4 on a direct-io loop: the package's $package_bytes bytes; the layer read" \
  "$bypassed bytes in the run, $cached with --no-cache-bypass"
if [ -z "${PELMO_CARD_LIES_TODAY:-}" ]; then
  [ "$bypassed" -ge "$package_bytes" ] || fail "ext4: the check read $bypassed bytes from the device"
  [ "$cached" -le $((package_bytes / 10)) ] ||
    fail "ext4: $cached bytes reached the device without the cache bypass: the rig shows nothing"
fi
umount ext4.img.card
losetup -d "$loop"

# C: what the program writes on the card. strace -y names the file behind each write call; the
# bytes passed to write calls on files below the card are counted, and beside them the bytes the
# layer wrote to the image. "same": the package's files are on the card, its manifest is older
# (a rerun after an interrupted run); "third": a third of the package's files differ.
cp --sparse=always clean.img same.img
mcopy -o -i same.img old.xml ::zulp.xml
cp --sparse=always same.img third.img
differing=0
for i in 00 03 06 09 12 15; do
  head -c $((256 * 1024)) /dev/zero | tr '\0' 'x' >other.bin
  mcopy -o -i third.img other.bin ::private/zulp/part$i.bin
  differing=$((differing + 256 * 1024))
done
manifest_bytes=$(stat -c %s package/zulp.xml)
# written NAME: card-run traced on NAME.img; prints "CALL_BYTES IMAGE_BYTES".
written() {
  serve "$1.img"
  local before after calls
  before=$(counted "$1.img.counts" written)
  card_run "$1" "$1.img" strace -f -y -qq -e trace=write,pwrite64,writev -o "$work/$1.trace"
  after=$(counted "$1.img.counts" written)
  unserve "$1.img"
  [ "$(cat "$1.out")" = upgraded ] || fail "$1: $(cat "$1.out") $(cat "$1.err")"
  calls=$(python3 - "$work/$1.trace" "$work/$1.img.card/" <<'PY'
import re, sys
card = sys.argv[2]
total = 0
for line in open(sys.argv[1], errors='replace'):
    m = re.search(r'(write|pwrite64|writev)\(\d+<([^>]*)>.*\) += (\d+)$', line)
    if m and m.group(2).startswith(card):
        total += int(m.group(3))
print(total)
PY
)
  echo "$calls $((after - before))"
}
read -r same_calls same_image < <(written same)
read -r third_calls third_image < <(written third)
echo "card_lies: written over \"same\": $same_calls bytes in write calls, $same_image at the image;" \
  "over \"third\" ($differing bytes differ): $third_calls in write calls, $third_image at the image"
if [ -z "${PELMO_CARD_LIES_TODAY:-}" ]; then
  [ "$same_calls" -le "$manifest_bytes" ] || fail "same: $same_calls bytes written, more than zulp.xml"
  [ "$same_image" -le $((4096 + 1024 * 1024)) ] || fail "same: $same_image bytes written at the image"
  [ "$third_calls" -le $(((differing + manifest_bytes) * 11 / 10)) ] ||
    fail "third: $third_calls bytes written for $differing that differ"
fi

if [ -n "${PELMO_CARD_LIES_TODAY:-}" ]; then
  echo "card_lies: the outcomes above, asserted nothing (PELMO_CARD_LIES_TODAY)"
else
  echo "card_lies: flipped byte, unreadable block, counterfeit card: refused by card-run and the" \
    "wizard; the honest card upgraded; the check's reads reached ext4's device; only what differs written"
fi
