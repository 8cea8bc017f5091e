#!/usr/bin/env bash
# The wizard at the desktop's font size: under Xvfb with Qt's GTK platform theme, whose general
# font comes from the XSETTINGS that xsettingsd serves (Gtk/FontName), at 8, 12 and 16 points,
# and with Qt's KDE theme, which reads kdeglobals, at 14 points.
# At each size app_desktop_look_tests checks that the dialog font is the desktop's size over 10
# times 8 points (never below 8), and, in English and Japanese on a light and a dark palette,
# that no text is cut off and every text stands out by 4.5:1 (the bar's blocks by 3:1), on the
# pixels of its pictures: build/screenshots/look-<points>pt-*.png.
set -euo pipefail
cd "$(dirname "$0")/../.."
build="${BUILD_DIR:-build}"
binary="$build/bin/app_desktop_look_tests"
[ -x "$binary" ] || { echo "desktop_font: $binary is not built"; exit 1; }
for tool in Xvfb xsettingsd; do
  command -v "$tool" >/dev/null || { echo "desktop_font: $tool is missing (scripts/setup)"; exit 1; }
done
work=$(mktemp -d)
xvfb=""
settings=""
cleanup() {
  [ -n "$settings" ] && kill "$settings" 2>/dev/null
  [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

status=0
for run in "gtk 8" "gtk 12" "gtk 16" "kde 14"; do
  read -r desktop points <<<"$run"
  # A display of the check's own, numbered by the server.
  : >"$work/display"
  Xvfb -displayfd 3 -screen 0 1600x1200x24 -nolisten tcp 3>"$work/display" >/dev/null 2>&1 &
  xvfb=$!
  for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
  [ -s "$work/display" ] || { echo "desktop_font: Xvfb did not start"; exit 1; }
  display=":$(cat "$work/display")"
  theme=()
  if [ "$desktop" = gtk ]; then
    printf 'Gtk/FontName "DejaVu Sans %d"\n' "$points" >"$work/xsettingsd.conf"
    DISPLAY=$display xsettingsd -c "$work/xsettingsd.conf" >"$work/xsettingsd.log" 2>&1 &
    settings=$!
    sleep 0.5
    theme=(QT_QPA_PLATFORMTHEME=gtk3)
  else
    # Qt's own KDE theme reads the font from kdeglobals.
    mkdir -p "$work/kde"
    printf '[General]\nfont=DejaVu Sans,%d,-1,5,50,0,0,0,0,0\n' "$points" >"$work/kde/kdeglobals"
    theme=(XDG_CONFIG_HOME="$work/kde" XDG_CURRENT_DESKTOP=KDE KDE_SESSION_VERSION=5)
  fi
  if ! env DISPLAY="$display" QT_QPA_PLATFORM=xcb "${theme[@]}" \
    PELMO_TEST_DESKTOP_POINTS="$points" "$binary" >"$work/look-$points.log" 2>&1; then
    echo "desktop_font: $desktop at $points desktop points:"
    grep -E 'Failure|Expected|Which is|cut off|reaches out|on #|^  |FAILED' "$work/look-$points.log" | head -60
    status=1
  fi
  kill $settings "$xvfb" 2>/dev/null || true
  wait $settings "$xvfb" 2>/dev/null || true
  settings=""
  xvfb=""
done
[ $status -eq 0 ] &&
  echo "desktop_font: at 8, 12 and 16 GTK and 14 KDE desktop points nothing is cut off and every text reads; pictures in $build/screenshots/look-*"
exit $status
