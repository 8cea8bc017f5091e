#!/usr/bin/env bash
# A run killed at any moment leaves a card that the next run makes exactly what an uninterrupted
# run makes. card-run (the engine's side of the wizard's run: version check, download,
# installation) is killed, through strace's fault injection, at each system call of a clean run
# that changes the card: every create, write, mode and time change, rename, folder made, removal
# (the older layout's included) and flush, and at each open of a card file for a read past the
# system's cache (the comparisons before a file is written, the read-back before the manifest).
# The card is then run again, and compared with the card of a clean run: its tree, the files'
# contents, read-only attributes and times. Two cards of the older layout, one with a manifest
# and one without, and one that holds the package's files but not its manifest (some equal, one
# with another time, one with other bytes), as plain folders and, as root, as FUSE FAT cards
# (fusefat). Needs strace (and ptrace allowed) and python3, and says so and passes when they are
# missing.
set -euo pipefail
cd "$(dirname "$0")/../.."
build="$(cd "${BUILD_DIR:-build}" && pwd)"
run="$build/bin/card-run"
server="$build/bin/pelmo-test-server"

for tool in strace python3; do
  command -v "$tool" >/dev/null || { echo "card_kill: skipped, $tool is missing"; exit 0; }
done
strace -qq -o /dev/null true 2>/dev/null || { echo "card_kill: skipped, strace cannot trace here"; exit 0; }
[ -x "$run" ] && [ -x "$server" ] || { echo "card_kill: card-run or pelmo-test-server is not built"; exit 1; }

work="$(mktemp -d /tmp/pelmo-card-kill-XXXXXX)"
cleanup() {
  [ -f "$work/ports" ] && "$server" --stop "$work/ports" >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT

python3 - "$work" <<'EOF'
import os, sys, time, zipfile
work = sys.argv[1]
def add(z, name, data, mode=0o644, when=(2025, 3, 1, 10, 0, 0)):
    info = zipfile.ZipInfo(name, when)
    info.external_attr = ((0o040000 if name.endswith('/') else 0o100000) | mode) << 16
    info.compress_type = zipfile.ZIP_DEFLATED
    z.writestr(info, data)
# Small enough to arrive in one piece, so that the calls before the card's are the same in every
# run; the loader still takes several writes on the card.
with zipfile.ZipFile(os.path.join(work, 'zulp.zip'), 'w') as z:
    add(z, 'zulp.dol', (b'PELMO-LOADER-2.0 ' * 3000)[:40000])
    add(z, 'private/zulp/', b'', 0o755)
    add(z, 'private/zulp/readme.txt', b'The files of the new loader.\n')
    add(z, 'private/zulp/settings.ini', b'channel=zulp\n', 0o444, (2025, 3, 2, 11, 30, 0))
    add(z, 'private/zulp/saves/', b'', 0o755)
    add(z, 'zulp.xml', b'<?xml version="1.0"?>\r\n<ZULP>\r\n<VERSION>2.0</VERSION>\r\n</ZULP>\r\n')
def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, 'wb') as f:
        f.write(data)
for card, manifest in (('with-manifest', True), ('without-manifest', False)):
    root = os.path.join(work, 'cards', card)
    write(os.path.join(root, 'korvane.dol'), b'loader of the older layout')
    write(os.path.join(root, 'private/wii/title/rupe/content.bin'), bytes(1024))
    write(os.path.join(root, 'private/notes.txt'), b'the user\'s own\n')
    if manifest:
        write(os.path.join(root, 'zulp.xml'), b'<VERSION>1.0</VERSION>')
        write(os.path.join(root, 'private/zulp/readme.txt'), b'The files of the old loader.\n')
# A run cut short before its manifest: the package's files are there, the loader with its own
# time (left as it is), the readme with another time (only its time is set), the settings with
# other bytes of the same length (replaced); the older layout is gone.
root = os.path.join(work, 'cards', 'files-without-manifest')
with zipfile.ZipFile(os.path.join(work, 'zulp.zip')) as z:
    for name in ('zulp.dol', 'private/zulp/readme.txt', 'private/zulp/settings.ini'):
        write(os.path.join(root, name), z.read(name))
write(os.path.join(root, 'private/zulp/settings.ini'), b'channel=ZULP\n')
write(os.path.join(root, 'zulp.xml'), b'<VERSION>1.0</VERSION>')
os.makedirs(os.path.join(root, 'private/zulp/saves'))
when = time.mktime((2025, 3, 1, 10, 0, 0, 0, 0, -1))
os.utime(os.path.join(root, 'zulp.dol'), (when, when))
EOF
"$server" --package "$work/zulp.zip" --version 2.0 --ports "$work/ports" --background --lifetime 600
host="127.0.0.1:$(awk '$1 == "good" { print $2 }' "$work/ports")"

# On FUSE FAT cards as well when the tools are there (as root, in a private mount namespace).
fat=""
if [ "$(id -u)" = 0 ] && [ -e /dev/fuse ] && command -v unshare >/dev/null &&
  command -v fusefat >/dev/null && command -v mkfs.vfat >/dev/null; then
  fat=fusefat
fi
${fat:+unshare -m --propagation private} \
  python3 tests/checks/lib/card_kill.py "$work" "$run" "$host" "$(nproc)" $fat
