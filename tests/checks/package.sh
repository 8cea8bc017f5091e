#!/usr/bin/env bash
# The Debian package: builds it, unpacks it, checks its files, the description, the hardening of
# the program, validates the desktop entry, the AppStream metadata (pedantic) and the manual page,
# runs lintian (no error, no hardening or unneeded-section tag), and starts the unpacked wizard
# under Xvfb until its window shows the expected title.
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
                ./usr/share/applications/io.github.pelmo.upgrader.desktop \
                ./usr/share/metainfo/io.github.pelmo.upgrader.metainfo.xml \
                ./usr/share/man/man1/pelmo-upgrader.1.gz \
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
for library in libqt6widgets6 libcurl4 zlib1g libdbus-1-3; do
  grep -q "$library" <<<"$depends" || { echo "no dependency on $library"; exit 1; }
done

# The extended description: every line after the summary starts with exactly one space (two
# would make apt show it as preformatted text).
description=$(dpkg-deb -f "$deb" Description)
echo "Description: $description"
if tail -n +2 <<<"$description" | grep -q '^  '; then
  echo "the description has preformatted lines"; exit 1
fi

# The hardening a distribution builds with.
program="$work/root/usr/bin/pelmo-upgrader"
headers=$(readelf -W --file-header --program-headers --dynamic "$program")
symbols=$(readelf -W --dyn-syms "$program")
grep -q 'Type: *DYN' <<<"$headers" || { echo "pelmo-upgrader is not position-independent"; exit 1; }
grep -q 'GNU_RELRO' <<<"$headers" || { echo "pelmo-upgrader has no RELRO segment"; exit 1; }
grep -Eq 'BIND_NOW|FLAGS.*NOW' <<<"$headers" || { echo "pelmo-upgrader is not bound at load"; exit 1; }
grep -q '__stack_chk_fail' <<<"$symbols" || { echo "pelmo-upgrader has no stack protector"; exit 1; }
grep -Eq '__[a-z_]+_chk@' <<<"$symbols" || { echo "pelmo-upgrader calls no fortified function"; exit 1; }
if readelf -W --section-headers "$program" | grep -q ' \.comment '; then
  echo "pelmo-upgrader has a .comment section"; exit 1
fi

desktop-file-validate "$work/root/usr/share/applications/io.github.pelmo.upgrader.desktop"
metainfo="$work/root/usr/share/metainfo/io.github.pelmo.upgrader.metainfo.xml"
# AppStream 0.16 (Debian 12) predates the <developer> element that replaces <developer_name>:
# its validator's "unknown-tag developer" note is the one line allowed.
appstream_out=$(appstreamcli validate --pedantic --no-net --no-color "$metainfo" 2>&1) ||
  { echo "$appstream_out"; echo "appstreamcli: the metadata is not valid"; exit 1; }
echo "$appstream_out"
if grep -E '^[EWIP]: ' <<<"$appstream_out" | grep -v ': unknown-tag developer$' | grep -q .; then
  echo "appstreamcli --pedantic has remarks"; exit 1
fi
# Its screenshot is the picture the screenshot test takes (when that test has run in build/).
screenshot=$(sed -n 's|.*<image[^>]*>.*/\([^/<]*\)</image>.*|\1|p' "$metainfo")
[ -n "$screenshot" ] || { echo "the metadata names no screenshot"; exit 1; }
if [ -d build/screenshots ] && [ ! -f "build/screenshots/$screenshot" ]; then
  echo "the screenshot $screenshot is not among the pictures in build/screenshots/"; exit 1
fi

man_page="$work/root/usr/share/man/man1/pelmo-upgrader.1.gz"
for section in NAME SYNOPSIS DESCRIPTION OPTIONS "EXIT STATUS" ENVIRONMENT FILES "SEE ALSO"; do
  zgrep -q "^\.SH \"\?$section\"\?\$" "$man_page" || { echo "the manual page has no $section"; exit 1; }
done
# Both carry the package's version, made from the project's.
version=$(dpkg-deb -f "$deb" Version)
zgrep -Eq "^\.TH PELMO-UPGRADER 1 \"[A-Z][a-z]+ [0-9]{4}\" \"pelmo-upgrader $version\"" "$man_page" ||
  { zgrep '^\.TH' "$man_page"; echo "the manual page's header does not name $version and a month"; exit 1; }
grep -q "<release version=\"$version\" date=\"[0-9-]*\"/>" "$metainfo" ||
  { echo "the metadata's release is not $version"; exit 1; }
man_warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$man_page" 2>&1 >/dev/null || true)
[ -z "$man_warnings" ] || { echo "$man_warnings"; echo "the manual page has warnings"; exit 1; }

lintian_out=$(lintian --display-info --tag-display-limit 0 "$deb" 2>&1 || true)
echo "$lintian_out"
if grep -q '^E:' <<<"$lintian_out"; then echo "lintian reports errors"; exit 1; fi
if grep -Eq '^[EWIP]: .*(hardening-|binary-has-unneeded-section)' <<<"$lintian_out"; then
  echo "lintian reports missing hardening or an unneeded section"; exit 1
fi

packaged_version=$("$work/root/usr/bin/pelmo-upgrader" --version)
[ "$packaged_version" = "pelmo-upgrader $version" ] ||
  { echo "pelmo-upgrader --version says '$packaged_version', the package is $version"; exit 1; }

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
