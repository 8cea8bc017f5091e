#!/usr/bin/env bash
# Cards that lie, before the Windows program under wine: drive E: is the fusefat mount of a FAT32
# image served by lying-card (tests/card_layer; allow_other, so that wine reaches it as any user),
# and the real pelmo-upgrader.exe (built with the test seams: the update server's host, the card
# reader's answers to the volume queries) is driven by keys on an Xvfb display of its own. A clean
# run upgrades the card and shows where each file lands; then the counterfeit card, the flipped
# byte and the unreadable block must each end refused: no new zulp.xml, and the log naming the
# file and the offset. On fusefat every read the program makes reaches the layer, whatever wine
# does with FILE_FLAG_NO_BUFFERING, so the lies are seen. Runs in private mount and network
# namespaces; needs root, /dev/fuse, fusefat, mtools, Xvfb and xdotool, and says so and passes
# without them. PELMO_CARD_LIES_TODAY=1 prints the outcomes without asserting them.
#
#   tests/windows/card_lies_wine.sh [WINDOWS_BUILD [NATIVE_BUILD]]   (scripts/windows runs it)
set -euo pipefail
cd "$(dirname "$0")/../.."
repo="$(pwd)"
build="$(cd "${1:-build-windows}" && pwd)"
native="$(cd "${2:-build}" && pwd)"
exe="$build/bin/pelmo-upgrader.exe"
layer="$native/bin/lying-card"
server="$native/bin/pelmo-test-server"
# fusefat cannot change modes, and wine makes a mode change of every attribute change: accepted.
accept="$native/lib/libaccept-mode-changes.so"

if [ -z "${PELMO_CARD_LIES_WINE_INSIDE:-}" ]; then
  for tool in unshare fusefat mkfs.vfat mtools Xvfb xdotool wine ip python3; do
    command -v "$tool" >/dev/null || { echo "card_lies_wine: skipped, $tool is missing"; exit 0; }
  done
  [ "$(id -u)" = 0 ] || { echo "card_lies_wine: skipped, needs root for FUSE"; exit 0; }
  [ -e /dev/fuse ] || { echo "card_lies_wine: skipped, no /dev/fuse"; exit 0; }
  [ -x "$layer" ] && [ -f "$accept" ] ||
    { echo "card_lies_wine: skipped, lying-card is not built (libfuse3-dev)"; exit 0; }
  [ -f "$exe" ] && [ -x "$server" ] || { echo "card_lies_wine: $exe or $server is not built"; exit 1; }
  PELMO_CARD_LIES_WINE_INSIDE=1 exec unshare -m -n --propagation private bash "$0" "$build" "$native"
fi

work="$(mktemp -d /tmp/pelmo-card-lies-wine-XXXXXX)"
export WINEPREFIX="$build/wine-lies" WINEARCH=win64 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
pids=()
mounts=()
cleanup() {
  local i
  wineserver -k >/dev/null 2>&1 || true
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  for ((i = ${#mounts[@]} - 1; i >= 0; i--)); do umount -l "${mounts[$i]}" 2>/dev/null || true; done
  [ -f "$work/ports" ] && "$server" --stop "$work/ports" >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "card_lies_wine: $*" >&2; exit 1; }
cd "$work"
ip link set lo up

. "$repo/tests/checks/lib/lying_cards.sh"
make_package
"$server" --package zulp.zip --version 2.0 --ports ports --background --lifetime 900
port="$(awk '$1 == "good" { print $2 }' ports)"
make_base

Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>display >/dev/null 2>&1 &
pids+=($!)
for _ in $(seq 50); do [ -s display ] && break; sleep 0.1; done
export DISPLAY=":$(cat display)"

# A prefix of its own, E: a removable drive linked to the folder the cards are mounted at (linked
# before the wine session starts, which reads the drives once).
mkdir -p E
wineserver -k >/dev/null 2>&1 || true
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  wineboot -i >/dev/null 2>&1
  wine reg add 'HKLM\Software\Wine\Drives' /v e: /d floppy /f >/dev/null 2>&1
  wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f >/dev/null 2>&1
  wineserver -k >/dev/null 2>&1 || true
fi
ln -sfn "$work/E" "$WINEPREFIX/dosdevices/e:"
wineserver -p >/dev/null 2>&1 || true
wineboot >/dev/null 2>&1
log="$(wine cmd /c echo %LOCALAPPDATA% 2>/dev/null | tr -d '\r')"
log="$(winepath -u "$log" 2>/dev/null)/Pelmo Upgrader/log.txt"

# wizard_run NAME IMAGE CHANGED [LIE...]: one run of the wizard from its first page over the served
# image on E:; Return on its newest window each second (Next, Next, the box's OK, Finish). Then,
# unless CHANGED is empty, the rig itself: that file of the package reads back changed.
wizard_run() {
  local name="$1" image="$2" changed="$3"
  shift 3
  card_at="$work/E" fat_options=allow_other serve "$image" "$@"
  rm -f "$log"
  PELMO_TEST_UPDATE_HOST="127.0.0.1:$port" PELMO_TEST_CARD_READER=1 LD_PRELOAD="$accept" wine "$exe" >"$name.out" 2>&1 &
  local app=$! window
  for _ in $(seq 120); do
    kill -0 $app 2>/dev/null || break
    window="$(xdotool search --onlyvisible --name '.' 2>/dev/null | tail -1 || true)"
    [ -n "$window" ] && xdotool windowfocus --sync "$window" key Return 2>/dev/null || true
    sleep 1
  done
  kill -0 $app 2>/dev/null && { kill $app; fail "$name: the wizard did not end"; }
  cp "$log" "$name.log" 2>/dev/null || : >"$name.log"
  if [ -n "$changed" ]; then
    lies_to_readers "$work/E" "$changed" || fail "$name: $changed reads back unchanged"
  fi
  card_at="$work/E" unserve "$image"
}

cp --sparse=always base.img clean.img
wizard_run clean clean.img ""
cmp -s <(manifest_of clean.img) package/zulp.xml ||
  fail "clean: the card was not upgraded: $(cat clean.log) $(cat clean.out)"
find_offsets clean.img
lie_cases
for lie in "${lies[@]}"; do
  IFS='|' read -r options file offset changed <<<"$lie"
  set -- $options
  name=$1
  shift
  cp --sparse=always base.img "$name.img"
  wizard_run "$name" "$name.img" "$changed" "$@"
  manifest="$(manifest_of "$name.img" "$@")"
  if [ -n "${PELMO_CARD_LIES_TODAY:-}" ]; then
    echo "card_lies_wine: $name: manifest $(tr -d '\r\n' <<<"$manifest")"
    continue
  fi
  [ "$manifest" = "$(cat old.xml)" ] || fail "$name: a new zulp.xml was written"
  logged "$name.log" "$file" "$offset" ||
    fail "$name: no log line names $file and offset $offset: $(cat "$name.log")"
done
if [ -n "${PELMO_CARD_LIES_TODAY:-}" ]; then
  echo "card_lies_wine: the outcomes above, asserted nothing (PELMO_CARD_LIES_TODAY)"
else
  echo "card_lies_wine: flipped byte, unreadable block, counterfeit card on E: refused; the honest card upgraded"
fi
