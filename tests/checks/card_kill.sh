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

python3 tests/checks/lib/card_fixture.py "$work"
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
