#!/usr/bin/env bash
# The version is set once, in project(... VERSION ...) of the top CMakeLists.txt, with its release
# day in PELMO_RELEASE_DATE; the About box, --version, the manual page and the AppStream release
# are made from them. The Debian changelog is written by hand: its newest entry must name the
# same version and day.
set -euo pipefail
cd "$(dirname "$0")/../.."

version=$(sed -n 's/^project([A-Za-z]* VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
date=$(sed -n 's/^set(PELMO_RELEASE_DATE "\([0-9-]*\)")/\1/p' CMakeLists.txt)
[ -n "$version" ] && [ -n "$date" ] || { echo "no project version or release date in CMakeLists.txt"; exit 1; }

changelog_version=$(dpkg-parsechangelog -l packaging/changelog -S Version)
changelog_date=$(date -u -d "$(dpkg-parsechangelog -l packaging/changelog -S Date)" +%F)
status=0
if [ "$changelog_version" != "$version" ]; then
  echo "packaging/changelog's newest entry is $changelog_version, the project is $version"
  status=1
fi
if [ "$changelog_date" != "$date" ]; then
  echo "packaging/changelog's newest entry is dated $changelog_date, PELMO_RELEASE_DATE is $date"
  status=1
fi
[ $status -eq 0 ] && echo "version $version of $date everywhere"
exit $status
