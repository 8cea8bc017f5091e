#!/usr/bin/env bash
# The card faults on real file systems, through zipx with a drive as its target (the same code
# and drive table as the installation): a FUSE FAT card that refuses mode changes, a card taken
# out and one swapped for another medium in the middle of an extraction, a package larger
# than a small card or tmpfs, and one with two entries that FAT takes for one file. Runs in a private mount namespace with loop devices; needs root,
# unshare, losetup, fusefat, mkfs.vfat and mtools, and says so and passes when they are missing.
set -euo pipefail
cd "$(dirname "$0")/../.."
build="$(cd "${BUILD_DIR:-build}" && pwd)"
zipx="$build/bin/zipx"
drives="$build/bin/drives"

if [ -z "${PELMO_CARD_FAULTS_INSIDE:-}" ]; then
  for tool in unshare losetup fusefat mkfs.vfat mattrib python3; do
    command -v "$tool" >/dev/null || { echo "card_faults: skipped, $tool is missing"; exit 0; }
  done
  [ "$(id -u)" = 0 ] || { echo "card_faults: skipped, needs root for loop devices"; exit 0; }
  [ -x "$zipx" ] && [ -x "$drives" ] || { echo "card_faults: zipx or drives is not built"; exit 1; }
  PELMO_CARD_FAULTS_INSIDE=1 exec unshare -m --propagation private bash "$0"
fi

work="$(mktemp -d /tmp/pelmo-card-faults-XXXXXX)"
. tests/checks/lib/cards.sh
cleanup() {
  detach_cards /media/CARD /media/SMALL
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "card_faults: $*"; exit 1; }
cd "$work"

python3 - <<'EOF'
import random, zipfile
random.seed(1)
def add(z, name, data, mode=0o644):
    info = zipfile.ZipInfo(name, (2025, 1, 1, 0, 0, 0))
    info.external_attr = (0o100000 | mode) << 16
    z.writestr(info, data)
with zipfile.ZipFile('ro.zip', 'w') as z:
    add(z, 'zulp.dol', b'new loader', 0o444)
    add(z, 'private/zulp/settings.ini', b'new settings', 0o444)
    add(z, 'zulp.xml', b'<VERSION>2.0</VERSION>')
with zipfile.ZipFile('big.zip', 'w') as z:
    for d in range(200):
        for f in range(4):
            add(z, 'private/d%03d/f%d.bin' % (d, f), random.randbytes(50000))
with zipfile.ZipFile('toolarge.zip', 'w', zipfile.ZIP_DEFLATED) as z:
    add(z, 'huge.bin', bytes(8 << 20))
# Two entries that FAT takes for one file, in folders it takes for one.
with zipfile.ZipFile('clash.zip', 'w') as z:
    add(z, 'zulp.dol', b'clash loader')
    add(z, 'Private/zulp/x.bin', b'first')
    add(z, 'private/zulp/X.BIN', b'second')
EOF

card_image card.img 64M CARD "-F 32"
card_image other.img 64M CARD "-F 32"
card_image small.img 4M SMALL
printf 'old loader' >old.dol
printf '<VERSION>1.0</VERSION>' >old.xml
mmd -i card.img ::private
mcopy -i card.img old.dol ::zulp.dol
mcopy -i card.img old.xml ::zulp.xml
mattrib -i card.img +r ::zulp.dol

media_folder
mkdir -p /media/CARD /media/SMALL
attach_cards card.img other.img small.img
letter() {
  "$drives" | python3 -c "
import json, sys
for line in sys.stdin:
    d = json.loads(line)
    if d['mountPoint'] == '$1': print(d['drive'])"
}

# A: a FUSE FAT card refuses chmod (ENOSYS); read-only entries replace a read-only loader.
mount_fat "${loops[0]}" /media/CARD
drive="$(letter /media/CARD)"
[ -n "$drive" ] || fail "no drive letter for /media/CARD"
chmod 444 /media/CARD/zulp.xml 2>/dev/null && fail "chmod works on fusefat here: nothing to show"
"$zipx" extract ro.zip "$drive" >a.out || fail "read-only entries on fusefat: $(cat a.out)"
[ "$(cat /media/CARD/zulp.dol)" = "new loader" ] || fail "loader not replaced"
[ "$(cat /media/CARD/zulp.xml)" = "<VERSION>2.0</VERSION>" ] || fail "manifest not replaced"
ls -A /media/CARD | grep -q '^\.pelmo-' && fail "temporary files left on the card"
umount /media/CARD

# B: the card is taken out (lazily unmounted) in the middle.
mount_fat "${loops[0]}" /media/CARD
drive="$(letter /media/CARD)"
"$zipx" extract big.zip "$drive" >b.out &
pid=$!
until [ "$(wc -l <b.out)" -ge 20 ] || ! kill -0 $pid 2>/dev/null; do sleep 0.1; done
umount -l /media/CARD
wait $pid && fail "extraction onto a card taken out reported success"
grep -q '"result":"CannotOpen"' b.out || fail "no entry failed after the card went: $(tail -2 b.out)"
bare /media/CARD "card taken out"

# C: another medium is mounted at the same place in the middle.
mount_fat "${loops[0]}" /media/CARD
drive="$(letter /media/CARD)"
"$zipx" extract big.zip "$drive" >c.out &
pid=$!
until [ "$(wc -l <c.out)" -ge 20 ] || ! kill -0 $pid 2>/dev/null; do sleep 0.1; done
umount -l /media/CARD
mount_fat "${loops[1]}" /media/CARD
wait $pid && fail "extraction onto a swapped card reported success"
umount /media/CARD
bare /media/CARD "swapped card (host folder)"
[ -z "$(mdir -i other.img -b :: 2>/dev/null)" ] || fail "the other medium was written to"

# D: a package larger than a small FAT card and a small tmpfs: nothing is written.
mount_fat "${loops[2]}" /media/SMALL
drive="$(letter /media/SMALL)"
[ -n "$drive" ] || fail "no drive letter for /media/SMALL"
out="$("$zipx" extract toolarge.zip "$drive" || true)"
[ "$out" = '{"room":"WriteFailed"}' ] || fail "small FAT: $out"
umount /media/SMALL
[ -z "$(mdir -i small.img -b :: 2>/dev/null)" ] || fail "the small card was written to"
mount -t tmpfs -o size=2m tmpfs /media/SMALL
out="$("$zipx" extract toolarge.zip /media/SMALL || true)"
[ "$out" = '{"room":"WriteFailed"}' ] || fail "small tmpfs: $out"
bare /media/SMALL "small tmpfs"
umount /media/SMALL

# E: a package with two entries that the FAT card takes for one file: refused before anything is
# written (fusefat folds cases: the second entry would overwrite the first).
mount_fat "${loops[0]}" /media/CARD
drive="$(letter /media/CARD)"
out="$("$zipx" extract clash.zip "$drive" || true)"
[ "$out" = '{"open":"CannotOpen","clash":[{"index":1,"name":"Private/zulp/x.bin"},{"index":2,"name":"private/zulp/X.BIN"}]}' ] ||
  fail "entries that are one file on FAT: $out"
[ "$(cat /media/CARD/zulp.dol)" = "new loader" ] || fail "the loader was written by a refused package"
[ -e /media/CARD/private/zulp/x.bin ] && fail "an entry of a refused package is on the card"
umount /media/CARD

echo "card_faults: fusefat without chmod, card taken out, card swapped, too large, entries that are one file: all held"
