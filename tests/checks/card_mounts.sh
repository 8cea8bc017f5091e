#!/usr/bin/env bash
# A folder of another volume mounted inside the card: the run never reaches beyond it. card-run
# (the engine's side of the wizard's run: version check, download, installation, removal of the
# older layout) upgrades a FUSE FAT card with another folder bound at private/zulp, where the
# package has a file, and then at private/wii, where the older layout's channel file lies. The
# files of the other folder stay as they were, nothing is added there, and the log names the
# mount as the cause. In a private mount namespace with a loop device; needs root, unshare,
# losetup, fusefat and mkfs.vfat, and says so and passes when they are missing.
set -euo pipefail
cd "$(dirname "$0")/../.."
build="$(cd "${BUILD_DIR:-build}" && pwd)"
run="$build/bin/card-run"
server="$build/bin/pelmo-test-server"

if [ -z "${PELMO_CARD_MOUNTS_INSIDE:-}" ]; then
  for tool in unshare losetup fusefat mkfs.vfat python3; do
    command -v "$tool" >/dev/null || { echo "card_mounts: skipped, $tool is missing"; exit 0; }
  done
  [ "$(id -u)" = 0 ] || { echo "card_mounts: skipped, needs root for loop devices"; exit 0; }
  [ -x "$run" ] && [ -x "$server" ] || { echo "card_mounts: card-run or pelmo-test-server is not built"; exit 1; }
  PELMO_CARD_MOUNTS_INSIDE=1 exec unshare -m --propagation private bash "$0"
fi

work="$(mktemp -d /tmp/pelmo-card-mounts-XXXXXX)"
. tests/checks/lib/cards.sh
cleanup() {
  [ -f "$work/ports" ] && "$server" --stop "$work/ports" >/dev/null 2>&1 || true
  umount -l /media/CARD/private/zulp /media/CARD/private/wii 2>/dev/null || true
  detach_cards /media/CARD
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "card_mounts: $*" >&2; exit 1; }
cd "$work"
export HOME="$work/home"
mkdir -p "$HOME"

python3 - <<'PY'
import zipfile
with zipfile.ZipFile('zulp.zip', 'w') as z:
    z.writestr('zulp.dol', b'new loader')
    z.writestr('private/zulp/settings.ini', b'the package\'s settings')
    z.writestr('zulp.xml', b'<VERSION>2.0</VERSION>')
PY
"$server" --package "$work/zulp.zip" --version 2.0 --ports "$work/ports" --background --lifetime 300
host="127.0.0.1:$(awk '$1 == "good" { print $2 }' "$work/ports")"

# A card image for each case: fusefat writes a card back only as its daemon ends, after umount.
card_image zulp.img 64M CARD "-F 32"
card_image wii.img 64M CARD "-F 32"
media_folder
mkdir -p /media/CARD
attach_cards zulp.img wii.img

# one LOOP AT FILE: a card of the older layout on the loop device LOOP, with the folder `other`
# bound at AT, which holds FILE; prints card-run's word. Whatever happens, FILE stays as it was
# and nothing else appears there.
one() {
  local loop="$1"
  shift
  local at="$1" file="$2" other="$work/other-${1//\//-}"
  mount_fat "$loop" /media/CARD
  mkdir -p /media/CARD/private/wii/title/rupe "/media/CARD/$at"
  printf 'old loader' >/media/CARD/korvane.dol
  printf '<VERSION>1.0</VERSION>' >/media/CARD/zulp.xml
  mkdir -p "$(dirname "$other/$file")"
  printf "not the card's" >"$other/$file"
  mount --bind "$other" "/media/CARD/$at"
  local word
  word="$(timeout 120 "$run" /media/CARD "$host" 2>"$work/err-${1//\//-}" || true)"
  [ "$(cat "$other/$file")" = "not the card's" ] || fail "$at: $file beyond the mount was changed"
  [ "$(find "$other" -type f | wc -l)" = 1 ] || fail "$at: written beyond the mount: $(find "$other" -type f)"
  grep -q "another volume is mounted there, beyond the card" "$work/err-${1//\//-}" ||
    fail "$at: the mount is not named as the cause: $(cat "$work/err-${1//\//-}")"
  umount "/media/CARD/$at"
  [ -e /media/CARD/korvane.dol ] && word="$word,loader-kept"
  umount /media/CARD
  echo "$word"
}

word="$(one "${loops[0]}" private/zulp settings.ini)"
[ "$word" = "installfailed,loader-kept" ] || fail "private/zulp: $word"
word="$(one "${loops[1]}" private/wii title/rupe/content.bin)"
[ "$word" = upgraded ] || fail "private/wii: $word"
echo "card_mounts: another folder mounted at private/zulp and at private/wii of a FUSE FAT card: nothing beyond either was written or removed"
