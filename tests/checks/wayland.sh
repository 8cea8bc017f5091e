#!/usr/bin/env bash
# The real program in a Wayland session without an X server: under a headless weston it opens
# its window natively (Qt's Wayland platform), with the desktop entry's id as its app id, and
# the compositor's screenshot shows the first page (build/screenshots/wayland-instruction.png);
# a second copy finds the first through its lock and ends; with neither a Wayland nor an X
# display it prints its one no-display line and exits 1.
set -euo pipefail
cd "$(dirname "$0")/../.."
build="${BUILD_DIR:-build}"
program="$(pwd)/$build/bin/pelmo-upgrader"
[ -x "$program" ] || { echo "wayland: $program is not built"; exit 1; }
work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
mkdir -m 700 "$work/runtime" "$work/tmp" "$work/state" "$work/shots"

private=(XDG_RUNTIME_DIR="$work/runtime" TMPDIR="$work/tmp" XDG_STATE_HOME="$work/state"
         LANG=C.UTF-8 LC_ALL= LC_MESSAGES=)
session=(env -u DISPLAY -u QT_QPA_PLATFORM "${private[@]}")
wayland=("${session[@]}" WAYLAND_DISPLAY=pelmo-wayland XDG_SESSION_TYPE=wayland)
no_display=(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "${private[@]}")

# --debug offers the screenshot and protocol-log interfaces to the check's own clients.
"${session[@]}" weston --backend=headless-backend.so --use-pixman --socket=pelmo-wayland \
  --width=800 --height=600 --idle-time=0 --debug >"$work/weston.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do [ -S "$work/runtime/pelmo-wayland" ] && break; sleep 0.1; done
[ -S "$work/runtime/pelmo-wayland" ] || { cat "$work/weston.log"; echo "wayland: weston did not start"; exit 1; }
"${wayland[@]}" weston-debug -o "$work/protocol.log" proto >/dev/null 2>&1 &
pids+=($!)

lock_ready() { compgen -G "$work/runtime/pelmo-upgrader-*" >/dev/null; }
"${wayland[@]}" "$program" >"$work/first.log" 2>&1 &
first=$!
pids+=($first)
for _ in $(seq 100); do
  lock_ready && grep -q 'set_app_id' "$work/protocol.log" 2>/dev/null && break
  sleep 0.1
done
kill -0 "$first" 2>/dev/null || { cat "$work/first.log"; echo "wayland: the wizard ended"; exit 1; }
grep -q 'set_app_id("io.github.pelmo.upgrader")' "$work/protocol.log" ||
  { grep 'app_id' "$work/protocol.log" || true; echo "wayland: the window's app id is not the desktop entry's id"; exit 1; }

grep -q 'set_title("Hexley Wii Upgrade Utility")' "$work/protocol.log" ||
  { echo "wayland: no window with the wizard's title"; exit 1; }

# The page is drawn once the window is mapped: the compositor's picture shows it.
for _ in $(seq 50); do grep -q 'wl_surface@[0-9]*\.attach' "$work/protocol.log" && break; sleep 0.1; done
sleep 1

# A fixed size: the window's last minimum size is its maximum, so that no compositor offers to
# maximize it.
min=$(grep -o 'xdg_toplevel@[0-9]*\.set_min_size([0-9]*, [0-9]*)' "$work/protocol.log" | tail -n 1 | sed 's/.*(//; s/)//')
max=$(grep -o 'xdg_toplevel@[0-9]*\.set_max_size([0-9]*, [0-9]*)' "$work/protocol.log" | tail -n 1 | sed 's/.*(//; s/)//')
[ -n "$min" ] && [ "$min" = "$max" ] && [ "$min" != "0, 0" ] ||
  { grep -E 'set_(min|max)_size' "$work/protocol.log" || true; echo "wayland: the window's minimum size ($min) is not its maximum ($max)"; exit 1; }
(cd "$work/shots" && "${wayland[@]}" weston-screenshooter >/dev/null 2>&1) ||
  { echo "wayland: weston-screenshooter failed"; exit 1; }
shot=$(ls "$work/shots"/*.png 2>/dev/null | head -n 1)
[ -s "$shot" ] || { echo "wayland: no screenshot"; exit 1; }
mkdir -p "$build/screenshots"
cp "$shot" "$build/screenshots/wayland-instruction.png"

# A second copy meets the first one's lock and ends by itself, with status 0.
status=0
timeout 20 "${wayland[@]}" "$program" >"$work/second.log" 2>&1 || status=$?
[ "$status" -eq 0 ] || { cat "$work/second.log"; echo "wayland: the second copy ended with $status"; exit 1; }
kill -0 "$first" 2>/dev/null || { echo "wayland: the first copy ended with the second"; exit 1; }

# Neither display: the no-display line and status 1.
status=0
"${no_display[@]}" "$program" >"$work/none.out" 2>"$work/none.err" || status=$?
[ "$status" -eq 1 ] || { echo "wayland: without a display the status is $status, not 1"; exit 1; }
[ "$(wc -l <"$work/none.err")" -eq 1 ] && grep -q '^pelmo-upgrader: no display to show the wizard on' "$work/none.err" ||
  { cat "$work/none.err"; echo "wayland: without a display the no-display line is missing"; exit 1; }
echo "wayland: the wizard ran natively under weston; screenshot $build/screenshots/wayland-instruction.png"
