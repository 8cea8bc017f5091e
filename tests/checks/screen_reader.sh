#!/usr/bin/env bash
# What a screen reader user hears of the wizard (tests/checks/lib/screen_reader.py): Debian's Orca
# listens on an X server with a window manager and the AT-SPI registry while the demo wizard is
# driven from the keyboard through a whole upgrade, a failed one and one ended with Return on
# Cancel, in English and in Japanese. Each page must be heard with its title and texts, the drive
# page with the drive, the finish page with the outcome. Utterances and pictures of the pages go
# to build/screen-reader/. Skipped when Orca is not installed.
set -euo pipefail
cd "$(dirname "$0")/../.."
build="${BUILD_DIR:-build}"
demo="$(pwd)/$build/bin/pelmo-upgrader-demo"
# Run by hand with PELMO_SCREEN_READER=1: on a loaded machine Orca has fallen behind the quick
# success run and missed the downloading page's title, and the check is not yet made to wait for it.
if [ "${PELMO_SCREEN_READER:-0}" != 1 ]; then
  echo "screen_reader: skipped, run it with PELMO_SCREEN_READER=1"
  exit 0
fi
if [ ! -x /usr/bin/orca ]; then
  echo "screen_reader: skipped, Orca (Debian's orca) is not installed"
  exit 0
fi
[ -x "$demo" ] || { echo "screen_reader: $demo is not built"; exit 1; }
out="$(pwd)/$build/screen-reader"
rm -rf "$out"
mkdir -p "$out"
# A PID namespace of the check's own: Orca runs one copy per user and ends any other copy it
# finds, so a second run of the check (or a user's Orca) is out of its sight; whatever is left
# running ends with the namespace. Debian's Python, which has pyatspi.
unshare --pid --fork --mount-proc dbus-run-session -- \
  /usr/bin/python3 tests/checks/lib/screen_reader.py "$demo" "$(pwd)/res/labels" "$out" \
  2> >(grep -v -e '^dbus-daemon\[' -e '^dbus-run-session: ignoring' -e '^SpiRegistry daemon' >&2)
