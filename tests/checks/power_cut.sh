#!/usr/bin/env bash
# A power cut at any moment leaves a card that the next run makes exactly what an uninterrupted
# run makes. Unlike a kill, a power cut also loses what the system had not yet written to the
# card. A clean run of card-run is recorded (tests/checks/lib/card_recorder.c, preloaded: every
# create, write, cut, rename, removal, folder made, mode and time change and flush on the card, in
# order, with its bytes); the card states a cut could leave are then built from it on copies of
# the card as it was before the run: everything up to the last completed flush kept, and of what
# came after any prefix of the calls in order, or, since FAT keeps no order, any subset where
# they are few (and every one less one where they are many), with the data of unflushed files
# kept, zeroed or lost. card-run is run on each state and its card compared with a clean run's:
# tree, contents, read-only attributes, times. The cards of card_kill.sh, as plain folders.
# Needs a C compiler and python3, and says so and passes when they are missing.
set -euo pipefail
cd "$(dirname "$0")/../.."
build="$(cd "${BUILD_DIR:-build}" && pwd)"
run="$build/bin/card-run"
server="$build/bin/pelmo-test-server"

for tool in cc python3; do
  command -v "$tool" >/dev/null || { echo "power_cut: skipped, $tool is missing"; exit 0; }
done
[ -x "$run" ] && [ -x "$server" ] || { echo "power_cut: card-run or pelmo-test-server is not built"; exit 1; }

work="$(mktemp -d /tmp/pelmo-power-cut-XXXXXX)"
cleanup() {
  [ -f "$work/ports" ] && "$server" --stop "$work/ports" >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT

cc -shared -fPIC -O1 -Wall -Wextra -Werror -o "$work/card_recorder.so" \
  tests/checks/lib/card_recorder.c -ldl -lpthread
python3 tests/checks/lib/card_fixture.py "$work"
"$server" --package "$work/zulp.zip" --version 2.0 --ports "$work/ports" --background --lifetime 600
host="127.0.0.1:$(awk '$1 == "good" { print $2 }' "$work/ports")"
python3 tests/checks/lib/power_cut.py "$work" "$run" "$host" "$(nproc)" "$work/card_recorder.so"
