# Shared by the checks of cards that lie (tests/checks/card_lies.sh, tests/windows/card_lies_wine.sh):
# the package, the card of the older layout, the card served by lying-card and mounted through
# fusefat, and where a clean run put each file. Source it inside a private mount namespace, as
# root, in the scratch folder, after setting `layer` (lying-card's path), `mounts` (an array the
# caller unmounts from the end on exit) and a `fail` function.

# make_package: zulp.zip, sixteen files of 256 KiB in the new layout, the loader and the manifest
# (last), and the same files extracted below package/.
make_package() {
  python3 - <<'PY'
import random, zipfile
random.seed(27)
with zipfile.ZipFile('zulp.zip', 'w', zipfile.ZIP_DEFLATED) as z:
    for i in range(16):
        z.writestr('private/zulp/part%02d.bin' % i, random.randbytes(256 * 1024))
    z.writestr('zulp.dol', random.randbytes(64 * 1024))
    z.writestr('zulp.xml', b'<?xml version="1.0"?>\r\n<ZULP>\r\n<VERSION>2.0</VERSION>\r\n</ZULP>\r\n')
PY
  mkdir -p package
  (cd package && python3 -m zipfile -e ../zulp.zip .)
}

# make_base: base.img, the card of the older layout (old.dol, old.xml): a FAT32 image with 4 KiB
# clusters (sparse, 512 MiB, so that it is FAT32 by its cluster count too).
make_base() {
  printf 'old loader' >old.dol
  printf '<VERSION>1.0</VERSION>' >old.xml
  truncate -s 512M base.img
  mkfs.vfat -F 32 -s 8 -n CARD base.img >/dev/null
  mmd -i base.img ::private
  mcopy -i base.img old.dol ::zulp.dol
  mcopy -i base.img old.xml ::zulp.xml
}

# serve IMAGE [LIE...]: IMAGE served by the layer at IMAGE.layer (its counts in IMAGE.counts) and
# mounted through fusefat at IMAGE.card (or at $card_at when set), with the fusefat options of
# $fat_options added.
serve() {
  local image="$1"
  shift
  local at="${card_at:-$image.card}"
  mkdir -p "$image.layer" "$at"
  "$layer" "$image" "$image.layer" --counts "$image.counts" "$@"
  mounts+=("$PWD/$image.layer")
  fusefat -o "rw+${fat_options:+,$fat_options}" "$image.layer/$(basename "$image")" "$at" \
    >/dev/null 2>&1
  mounts+=("$at")
  mountpoint -q "$at" || fail "fusefat did not mount $image"
}
# unserve IMAGE: both mounts let go (fusefat once the files a run held are closed).
unserve() {
  local m
  for m in "${card_at:-$1.card}" "$1.layer"; do
    for _ in $(seq 100); do umount "$m" 2>/dev/null && break; sleep 0.05; done
    mountpoint -q "$m" && fail "$m stays mounted"
  done
  return 0
}
counted() { awk -v n="$2" '$1 == n { print $2 }' "$1"; }

# manifest_of IMAGE [LIE...]: the card's zulp.xml as the card shows it (through the same lie).
manifest_of() {
  local image="$1"
  shift
  card_at="" fat_options="" serve "$image" "$@"
  cat "$image.card/zulp.xml" 2>/dev/null || true
  card_at="" unserve "$image"
}

# find_offsets IMAGE: where each file of package/ lies on IMAGE, into `offsets` ("NAME OFFSET"
# lines); fails unless each is in one piece. fusefat allocates the same clusters for the same
# calls on the same image, so a clean run's image tells the lies where to strike.
find_offsets() {
  python3 - "$1" <<'PY' >offsets || fail "$1: the package is not on the card in one piece"
import mmap, os, sys
image = mmap.mmap(os.open(sys.argv[1], os.O_RDONLY), 0, prot=mmap.PROT_READ)
for folder, _, files in os.walk('package'):
    for name in sorted(files):
        path = os.path.join(folder, name)
        data = open(path, 'rb').read()
        at = image.find(data[:4096])
        if at < 0 or image[at:at + len(data)] != data:
            raise SystemExit('%s is not in one piece on the clean card' % path)
        print(os.path.relpath(path, 'package'), at)
PY
}
# lies_to_readers CARD PATH: true when PATH on the mounted CARD does not read back as the package's
# file (read from the device: the cached pages dropped first).
lies_to_readers() {
  python3 - "$1/$2" "package/$2" <<'PY'
import os, sys
try:
    fd = os.open(sys.argv[1], os.O_RDONLY)
    os.posix_fadvise(fd, 0, 0, os.POSIX_FADV_DONTNEED)
    data = b''
    while True:
        piece = os.read(fd, 1 << 20)
        if not piece:
            break
        data += piece
except OSError:
    sys.exit(0)
sys.exit(0 if data != open(sys.argv[2], 'rb').read() else 1)
PY
}
# logged LOG FILE OFFSET: a line of LOG names FILE (a regular expression) and, when given, OFFSET.
logged() { grep -E "$2" "$1" | grep -qE "\\b${3:-}\\b"; }
at() { awk -v n="$1" '$1 == n { print $2 }' offsets; }

# lie_cases: the lies, into the array `lies`, one "NAME OPTIONS...|FILE|OFFSET|PATH" each: the
# layer's options, the file (a regular expression) and offset in it that the log must name (no
# offset for a read that fails: the log names the file and the read's cause), and a file of the
# package that a reader of the card finds changed. After find_offsets.
lie_cases() {
  local flip_at fail_at limit target
  flip_at=$(($(at private/zulp/part03.bin) + 5000))
  fail_at=$(($(at private/zulp/part07.bin) + 8192))
  # Writes from part10.bin's first cluster on land where part02.bin begins: part02 to part07 are
  # overwritten by the files written after them.
  limit=$(at private/zulp/part10.bin)
  target=$(at private/zulp/part02.bin)
  lies=(
    "flipped --flip $flip_at|part03\\.bin|5000|private/zulp/part03.bin"
    "unreadable --fail $fail_at|part07\\.bin cannot be read back||private/zulp/part07.bin"
    "counterfeit --counterfeit $limit:$target|part0[2-7]\\.bin|0|private/zulp/part02.bin"
  )
}
