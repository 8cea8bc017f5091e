#!/usr/bin/env bash
# The real program's window on an X server: its own icon (_NET_WM_ICON, which task bars and
# window switchers show) carries each size the package installs, 16 to 256 pixels, and its size
# hints make it a fixed size (minimum equal to maximum), so that no window manager offers to
# maximize it.
set -euo pipefail
cd "$(dirname "$0")/../.."
build="${BUILD_DIR:-build}"
program="$(pwd)/$build/bin/pelmo-upgrader"
[ -x "$program" ] || { echo "window_icon: $program is not built"; exit 1; }
work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
mkdir -m 700 "$work/runtime" "$work/tmp" "$work/state"
exec 3>"$work/display"
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
pids+=($!)
exec 3>&-
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
export DISPLAY=":$(head -n 1 "$work/display")"
XDG_RUNTIME_DIR="$work/runtime" TMPDIR="$work/tmp" XDG_STATE_HOME="$work/state" LANG=C.UTF-8 \
  LC_ALL= QT_QPA_PLATFORM=xcb "$program" >"$work/program.log" 2>&1 &
pids+=($!)
window=$(timeout 30 xdotool search --sync --onlyvisible --name '^Hexley Wii Upgrade Utility$' | head -n 1) ||
  { cat "$work/program.log"; echo "window_icon: no wizard window"; exit 1; }
# xprop reads a property up to a length of its own, too short for the largest picture.
sizes=$(xprop -len 1000000 -id "$window" _NET_WM_ICON | sed -n 's/.*Icon (\([0-9]*\) x \([0-9]*\)).*/\1x\2/p' |
  sort -n -u | tr '\n' ' ')
expected="16x16 24x24 32x32 48x48 64x64 128x128 256x256 "
[ "$sizes" = "$expected" ] ||
  { echo "window_icon: the window's icon has the sizes '$sizes', not '$expected'"; exit 1; }
hints=$(xprop -id "$window" WM_NORMAL_HINTS)
min=$(sed -n 's/.*program specified minimum size: \([0-9]* by [0-9]*\).*/\1/p' <<<"$hints")
max=$(sed -n 's/.*program specified maximum size: \([0-9]* by [0-9]*\).*/\1/p' <<<"$hints")
[ -n "$min" ] && [ "$min" = "$max" ] ||
  { echo "$hints"; echo "window_icon: the window's minimum size '$min' is not its maximum '$max'"; exit 1; }
echo "window_icon: the window's icon has the sizes $sizes; its size is fixed at $min"
