#!/usr/bin/env bash
# The demo wizard read over the desktop's accessibility bus, as a screen reader reads it: under
# Xvfb with a session bus and the AT-SPI registry, each page's tree is dumped (into
# build/accessibility/) and checked, the default button pressed through its accessible action,
# and each page change must be heard once as a name change of the heading. Debian's own Python
# (python3-pyatspi), not whichever python3 comes first on PATH.
set -euo pipefail
cd "$(dirname "$0")/../.."
build="${BUILD_DIR:-build}"
demo="$build/bin/pelmo-upgrader-demo"
[ -x "$demo" ] || { echo "accessibility: $demo is not built"; exit 1; }
out="$build/accessibility"
rm -rf "$out"
mkdir -p "$out"
runtime=$(mktemp -d)
trap 'rm -rf "$runtime"' EXIT
chmod 700 "$runtime"
XDG_RUNTIME_DIR="$runtime" LANG=C.UTF-8 LC_ALL= LC_MESSAGES= \
  dbus-run-session -- xvfb-run -a -s "-screen 0 1024x768x24" \
  /usr/bin/python3 tests/checks/lib/atspi_pages.py "$demo" "$out"
