#!/usr/bin/env bash
# The card faults against the real wizard: pelmo-upgrader itself, under Xvfb, driven by keys, a
# FUSE FAT card on a loop device that the drive table takes for a USB card reader's medium, and
# an update server on 127.0.0.1 that sends the package slowly. While the package downloads, the
# card is swapped for another card of the same label at the same mount point, or taken out, or
# the window is closed (which must stop the download and end the wizard, the card untouched). The
# installation must refuse both (the error box, the log line), and neither card nor the host
# folder behind the mount point may change; a run without a fault upgrades the card, which shows
# that the rig reaches it. Runs in private mount and network namespaces (the update host is
# named in an /etc/hosts of our own); needs root, and says so and passes without what it needs.
set -euo pipefail
cd "$(dirname "$0")/../.."
build="$(cd "${BUILD_DIR:-build}" && pwd)"
wizard="$build/bin/pelmo-upgrader"

if [ -z "${PELMO_WIZARD_FAULTS_INSIDE:-}" ]; then
  for tool in unshare losetup fusefat mkfs.vfat mtools Xvfb xdotool ip python3; do
    command -v "$tool" >/dev/null || { echo "wizard_card_faults: skipped, $tool is missing"; exit 0; }
  done
  [ "$(id -u)" = 0 ] || { echo "wizard_card_faults: skipped, needs root for loop devices"; exit 0; }
  [ -x "$wizard" ] || { echo "wizard_card_faults: $wizard is not built"; exit 1; }
  host="$(sed -n 's/^PELMO_UPDATE_HOST:STRING=//p' "$build/CMakeCache.txt")"
  case "$host" in
    *:* | */*) echo "wizard_card_faults: skipped, the update host $host has a port or a scheme"; exit 0 ;;
  esac
  PELMO_WIZARD_FAULTS_INSIDE="$host" exec unshare -m -n --propagation private bash "$0"
fi

work="$(mktemp -d /tmp/pelmo-wizard-faults-XXXXXX)"
. tests/checks/lib/cards.sh
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  detach_cards /media/CARD /etc/hosts
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "wizard_card_faults: $*"; exit 1; }
repo="$(pwd)"
cd "$work"

ip link set lo up
echo "127.0.0.1 $PELMO_WIZARD_FAULTS_INSIDE" >hosts
mount --bind hosts /etc/hosts

# The package: the new layout (4 MiB of files) and the new manifest.
python3 - <<'PY'
import os, random, zipfile
random.seed(2)
os.makedirs('site/upgrade')
with zipfile.ZipFile('site/upgrade/zulp.zip', 'w') as z:
    for i in range(16):
        z.writestr('private/zulp/part%02d.bin' % i, random.randbytes(256 * 1024))
    z.writestr('zulp.dol', b'new loader')
    z.writestr('zulp.xml', b'<VERSION>2.0</VERSION>')
with open('site/upgrade/zulp.xml', 'w') as f:
    f.write('<VERSION>2.0</VERSION>')
PY
# The server sends the package at about 1.3 MiB/s and says when the package's transfer begins.
cat >server.py <<'PY'
import http.server, os, sys, time
class Slow(http.server.BaseHTTPRequestHandler):
    def log_message(self, *args):
        pass
    def do_GET(self):
        path = os.path.join('site', self.path.lstrip('/'))
        if '..' in self.path or not os.path.isfile(path):
            self.send_error(404)
            return
        data = open(path, 'rb').read()
        self.send_response(200)
        self.send_header('Content-Length', str(len(data)))
        self.end_headers()
        package = path.endswith('.zip')
        if package:
            print('package', flush=True)
        for i in range(0, len(data), 128 * 1024):
            self.wfile.write(data[i:i + 128 * 1024])
            if package:
                time.sleep(0.1)
http.server.HTTPServer(('127.0.0.1', 80), Slow).serve_forever()
PY

printf '<VERSION>1.0</VERSION>' >old.xml
printf 'old loader' >old.dol
for name in card other; do
  card_image "$name.img" 64M CARD "-F 32"
  mmd -i "$name.img" ::private
  mcopy -i "$name.img" old.dol ::zulp.dol
  mcopy -i "$name.img" old.xml ::zulp.xml
done
media_folder
mkdir -p /media/CARD
attach_cards card.img other.img

Xvfb :61 -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
pids+=($!)
export DISPLAY=:61 QT_QPA_PLATFORM=xcb
for _ in $(seq 50); do xdotool getdisplaygeometry >/dev/null 2>&1 && break; sleep 0.1; done

# The manifest on a card image, and what its private folder holds.
manifest() { mtype -i "$1" ::zulp.xml; }
layout() { mdir -i "$1" -b -/ ::private 2>/dev/null | sort | tr '\n' ' '; }

# run CASE FAULT: one wizard run from its first page; FAULT (none, swap, out) strikes when the
# package's transfer begins. Keys: Next on the first two pages, then OK on the error box and
# Finish, pressed on the wizard's newest window each second until it ends.
run() {
  local name="$1" fault="$2"
  export HOME="$work/home-$name" XDG_RUNTIME_DIR="$work/xdg-$name"
  mkdir -p "$HOME" "$XDG_RUNTIME_DIR"
  chmod 700 "$XDG_RUNTIME_DIR"
  mount_fat "${loops[0]}" /media/CARD
  python3 server.py >"server-$name.out" 2>&1 &
  local server=$!
  pids+=($server)
  "$wizard" >"wizard-$name.out" 2>&1 &
  local app=$!
  pids+=($app)
  local struck=no
  for _ in $(seq 90); do
    kill -0 $app 2>/dev/null || break
    if [ $struck = no ] && grep -qs package "server-$name.out"; then
      struck=yes
      case "$fault" in
        swap)
          umount -l /media/CARD
          mount_fat "${loops[1]}" /media/CARD
          ;;
        out) umount -l /media/CARD ;;
        none) ;;
        *) "$fault" ;;
      esac
    fi
    window="$(xdotool search --onlyvisible --pid $app 2>/dev/null | tail -1 || true)"
    if [ -n "$window" ]; then
      xdotool windowfocus --sync "$window" key Return 2>/dev/null || true
    fi
    sleep 1
  done
  kill -0 $app 2>/dev/null && fail "$name: the wizard did not end"
  kill $server 2>/dev/null || true
  wait $server 2>/dev/null || true
  [ $struck = yes ] || fail "$name: the package was never asked for: $(cat "wizard-$name.out")"
  umount -l /media/CARD 2>/dev/null || true
  bare /media/CARD "$name (host folder)"
}
log_of() { cat "$work/home-$1/.local/state/pelmo-upgrader/log" 2>/dev/null || true; }

# A: no fault. The card is upgraded.
run good none
[ "$(manifest card.img)" = "<VERSION>2.0</VERSION>" ] || fail "good: the card was not upgraded"
layout card.img | grep -q "part15.bin" || fail "good: the new layout is missing: $(layout card.img)"
# Back to the old card for the fault runs.
mdeltree -i card.img ::private/zulp
mcopy -o -i card.img old.dol ::zulp.dol
mcopy -o -i card.img old.xml ::zulp.xml

# B: the card is swapped for another of the same label during the download.
run swap swap
log_of swap | grep -q "the card is no longer the one chosen" ||
  fail "swap: no refusal logged: $(log_of swap) $(cat wizard-swap.out)"
for img in card.img other.img; do
  [ "$(manifest $img)" = "<VERSION>1.0</VERSION>" ] || fail "swap: $img was upgraded"
  [ -z "$(layout $img)" ] || fail "swap: $img was written to: $(layout $img)"
done

# C: the card is taken out during the download.
run out out
log_of out | grep -q "the card is no longer the one chosen" ||
  fail "out: no refusal logged: $(log_of out) $(cat wizard-out.out)"
[ "$(manifest card.img)" = "<VERSION>1.0</VERSION>" ] || fail "out: the card was upgraded"
[ -z "$(layout card.img)" ] || fail "out: the card was written to: $(layout card.img)"

# D: another card in the same reader during the download. The card is pulled out (its driver goes
# with it), the other card's medium is put into the same reader (the same loop device, so the
# same device number, and a FAT root is inode 1 on both) and mounted at the same path: only the
# mount is new. The kernel keeps a held card's device until its last user lets go, so the reader
# gets its media by content: reader.img stands for the reader, first with the card, then with
# the other card. Afterwards the reader gets the first card back.
fat_driver_of() { pgrep -x fusefat -a | awk -v dev="fsname=$1" 'index($0, dev) { print $1 }'; }
end_fat_driver() {
  local driver
  driver="$(fat_driver_of "$1")"
  if [ -n "$driver" ]; then kill $driver; fi
  for _ in $(seq 50); do [ -z "$(fat_driver_of "$1" | xargs -r ps -o stat= -p | grep -v Z)" ] && return 0; sleep 0.1; done
  fail "reader: the FAT driver of $1 did not end"
}
free_loop() {
  losetup -d "$1" 2>/dev/null || true
  for _ in $(seq 50); do losetup "$1" >/dev/null 2>&1 || return 0; sleep 0.1; done
  fail "reader: $1 stays busy"
}
swap_in_reader() {
  umount -l /media/CARD
  end_fat_driver "${loops[0]}"
  cp reader.img card-at-swap.img
  dd if=other.img of="${loops[0]}" bs=1M conv=notrunc status=none
  sync
  mount_fat "${loops[0]}" /media/CARD
}
cp card.img reader.img
cp other.img other-before.img
free_loop "${loops[0]}"
losetup "${loops[0]}" reader.img
run reader swap_in_reader
log_of reader | grep -q "the card is no longer the one chosen" ||
  fail "reader: no refusal logged: $(log_of reader) $(cat wizard-reader.out)"
end_fat_driver "${loops[0]}"
free_loop "${loops[0]}"
losetup "${loops[0]}" card.img
cmp -s card-at-swap.img card.img || fail "reader: the card was written to before it was pulled out"
cmp -s reader.img other-before.img || fail "reader: the other card was written to"
for img in card.img other.img; do
  [ "$(manifest $img)" = "<VERSION>1.0</VERSION>" ] || fail "reader: $img was upgraded"
  [ -z "$(layout $img)" ] || fail "reader: $img was written to: $(layout $img)"
done

# E: the window is closed while the package crawls in (1200 bytes a second of an announced
# 100 MB): WM_DELETE_WINDOW, as the window manager sends it for the close button and Alt+F4. The
# wizard must end within 2 s, with no message box on the way (one would keep it from ending), no
# package left in its temporary folder, and the card untouched.
close_during_download() {
  export HOME="$work/home-close" XDG_RUNTIME_DIR="$work/xdg-close" TMPDIR="$work/tmp-close"
  mkdir -p "$HOME" "$XDG_RUNTIME_DIR" "$TMPDIR"
  chmod 700 "$XDG_RUNTIME_DIR" "$TMPDIR"
  mount_fat "${loops[0]}" /media/CARD
  cat >crawl.py <<'PY'
import http.server, time
class Crawl(http.server.BaseHTTPRequestHandler):
    def log_message(self, *args):
        pass
    def do_GET(self):
        if self.path == '/upgrade/zulp.xml':
            body = open('site/upgrade/zulp.xml', 'rb').read()
            self.send_response(200)
            self.send_header('Content-Length', str(len(body)))
            self.end_headers()
            self.wfile.write(body)
            return
        self.send_response(200)
        self.send_header('Content-Length', str(100 * 1000 * 1000))
        self.end_headers()
        print('package', flush=True)
        while True:
            self.wfile.write(b'c' * 120)
            self.wfile.flush()
            time.sleep(0.1)
http.server.HTTPServer(('127.0.0.1', 80), Crawl).serve_forever()
PY
  python3 crawl.py >server-close.out 2>&1 &
  local server=$!
  pids+=($server)
  "$wizard" >wizard-close.out 2>&1 &
  local app=$!
  pids+=($app)
  local window=""
  for _ in $(seq 30); do
    grep -qs package server-close.out && break
    window="$(xdotool search --onlyvisible --pid $app 2>/dev/null | tail -1 || true)"
    [ -n "$window" ] && xdotool windowfocus --sync "$window" key Return 2>/dev/null || true
    sleep 1
  done
  grep -qs package server-close.out || fail "close: the package was never asked for"
  sleep 1
  ls "$TMPDIR/Korvane/zulp.zip" >/dev/null 2>&1 || fail "close: no download under way"
  window="$(xdotool search --onlyvisible --pid $app 2>/dev/null | tail -1)"
  python3 "$repo/tests/checks/lib/close_window.py" "$window"
  local ended=no
  for _ in $(seq 20); do
    kill -0 $app 2>/dev/null || { ended=yes; break; }
    sleep 0.1
  done
  [ $ended = yes ] || fail "close: the wizard still runs 2 s after the close: $(cat wizard-close.out)"
  kill $server 2>/dev/null || true
  wait $server 2>/dev/null || true
  [ -z "$(ls -A "$TMPDIR/Korvane")" ] || fail "close: left behind: $(ls -A "$TMPDIR/Korvane")"
  umount -l /media/CARD 2>/dev/null || true
  bare /media/CARD "close (host folder)"
  [ "$(manifest card.img)" = "<VERSION>1.0</VERSION>" ] || fail "close: the card was upgraded"
  [ "$(mtype -i card.img ::zulp.dol)" = "old loader" ] || fail "close: the loader was changed"
  [ -z "$(layout card.img)" ] || fail "close: the card was written to: $(layout card.img)"
}
close_during_download

echo "wizard_card_faults: upgrade, card swapped, card taken out, another card in the same reader and the window closed during the download: all held"
