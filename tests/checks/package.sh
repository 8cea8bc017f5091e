#!/usr/bin/env bash
# The Debian package: builds it, unpacks it, checks its files, validates the desktop entry and the
# AppStream metadata, runs lintian, and starts the unpacked wizard under Xvfb until its window
# shows the expected title.
set -euo pipefail
cd "$(dirname "$0")/../.."

deb=$(scripts/package | tail -n 1)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
dpkg -x "$deb" "$work/root"

echo "package files:"
(cd "$work/root" && find . -type f -o -type l | sort) | tee "$work/files"
outside=$(grep -v '^\./usr/' "$work/files" || true)
[ -z "$outside" ] || { echo "files outside /usr: $outside"; exit 1; }
for expected in ./usr/bin/pelmo-upgrader \
                ./usr/share/applications/pelmo-upgrader.desktop \
                ./usr/share/metainfo/io.github.pelmo.Upgrader.metainfo.xml \
                ./usr/share/icons/hicolor/48x48/apps/pelmo-upgrader.png \
                ./usr/share/doc/pelmo-upgrader/copyright \
                ./usr/share/doc/pelmo-upgrader/changelog.gz; do
  grep -qxF "$expected" "$work/files" || { echo "missing from the package: $expected"; exit 1; }
done
for unexpected in zipx drives pelmo-upgrader-demo; do
  if grep -q "/$unexpected\$" "$work/files"; then echo "not for users: $unexpected"; exit 1; fi
done

depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
for library in libqt6widgets6 libcurl4 zlib1g; do
  grep -q "$library" <<<"$depends" || { echo "no dependency on $library"; exit 1; }
done

desktop-file-validate "$work/root/usr/share/applications/pelmo-upgrader.desktop"
appstreamcli validate --no-net "$work/root/usr/share/metainfo/io.github.pelmo.Upgrader.metainfo.xml"

lintian_out=$(lintian --tag-display-limit 0 "$deb" 2>&1 || true)
echo "$lintian_out"
if grep -q '^E:' <<<"$lintian_out"; then echo "lintian reports errors"; exit 1; fi

# Start the unpacked wizard on a private X server and wait for its window title.
title="Hexley Wii Upgrade Utility"
cat > "$work/smoke.sh" <<SMOKE
#!/usr/bin/env bash
set -u
LC_ALL=C.UTF-8 LANG=C.UTF-8 QT_QPA_PLATFORM=xcb "$work/root/usr/bin/pelmo-upgrader" &
pid=\$!
for _ in \$(seq 1 100); do
  if xwininfo -root -tree 2>/dev/null | grep -qF '"$title"'; then
    echo "window seen: $title"
    kill \$pid; wait \$pid 2>/dev/null
    exit 0
  fi
  sleep 0.1
done
kill \$pid 2>/dev/null
echo "no window titled $title"
exit 1
SMOKE
xvfb-run -a -s "-screen 0 1024x768x24" bash "$work/smoke.sh"
