#!/usr/bin/env bash
# Checks the Windows program's own resources as objdump shows them: a version resource, and an
# application manifest that declares the awareness of the display's scale and the supported
# versions of Windows (7, 8, 8.1, 10/11). scripts/windows runs it on the built and the released
# pelmo-upgrader.exe.
#
#   tests/windows/resources_check.sh PELMO_UPGRADER_EXE
set -euo pipefail
exe=$1
status=0
fail() {
  echo "resources_check: $(basename "$exe"): $*"
  status=1
}

# The resource directory's type table (its entries at the first depth): type 16 is RT_VERSION,
# type 24 RT_MANIFEST.
types=$(x86_64-w64-mingw32-objdump -p "$exe" |
  sed -n 's/^[0-9a-f]*   Entry: ID: \(0x[0-9a-f]*\),.*/\1/p')
grep -qx 0x000010 <<<"$types" || fail "no version resource"
grep -qx 0x000018 <<<"$types" || fail "no manifest"

# The resource section's bytes: the manifest is UTF-8 text, the version strings UTF-16.
section=$(mktemp)
trap 'rm -f "$section"' EXIT
x86_64-w64-mingw32-objcopy -O binary --only-section=.rsrc "$exe" "$section"
manifest=$(strings -n 8 "$section")
version_strings=$(strings -el -n 1 "$section")
settings=http://schemas.microsoft.com/SMI
for entry in "<dpiAware xmlns=\"$settings/2005/WindowsSettings\">true</dpiAware>" \
  "<dpiAwareness xmlns=\"$settings/2016/WindowsSettings\">system</dpiAwareness>" \
  '<supportedOS Id="{35138b9a-5d96-4fbd-8e2d-a2440225f93a}"/>' \
  '<supportedOS Id="{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}"/>' \
  '<supportedOS Id="{1f676c76-80e1-4239-95bb-83d0f6d0da78}"/>' \
  '<supportedOS Id="{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"/>'; do
  grep -qF "$entry" <<<"$manifest" || fail "the manifest lacks $entry"
done
# The version resource's strings, with the one version of the top CMakeLists.txt.
version=$(sed -n 's/^project(PelmoUpgrader VERSION \([0-9.]*\) .*/\1/p' \
  "$(dirname "$0")/../../CMakeLists.txt")
for field in CompanyName FileDescription LegalCopyright ProductName FileVersion ProductVersion; do
  grep -qx "$field" <<<"$version_strings" || fail "the version resource lacks $field"
done
grep -qx "$version" <<<"$version_strings" || fail "the version resource lacks the version $version"
# Who made it: the holder of packaging/copyright, and the About box's copyright line.
holder=$(sed -n 's/^Copyright: [0-9 ,-]*//p' "$(dirname "$0")/../../packaging/copyright" | head -n 1)
grep -qx "$holder" <<<"$version_strings" || fail "the version resource lacks CompanyName $holder"
grep -qx "Copyright (C) [0-9 ,-]* $holder" <<<"$version_strings" ||
  fail "the version resource lacks the copyright of $holder"
# Marked aware of terminal servers (the linker's --tsaware).
headers=$(x86_64-w64-mingw32-objdump -p "$exe")
grep -qx '\s*TERMINAL_SERVICE_AWARE' <<<"$headers" ||
  fail "the image is not marked aware of terminal servers"
grep -q "assemblyIdentity type=\"win32\" name=\"Pelmo.Upgrader\" version=\"$version.0\"" \
  <<<"$manifest" || fail "the manifest's identity lacks the version $version.0"
exit $status
