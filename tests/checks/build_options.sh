#!/usr/bin/env bash
# The build as a distribution configures it: with BUILD_TESTING=OFF and PELMO_DEMO=OFF neither
# GoogleTest nor cpp-httplib is looked for and no test, benchmark or demo target exists; without
# a build type the build is RelWithDebInfo. Configures only (a few seconds), builds nothing.
set -euo pipefail
cd "$(dirname "$0")/../.."
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT

# GoogleTest's package cannot be found at all here: a configure that asked for it would fail.
cmake -S . -B "$dir" -G Ninja -DBUILD_TESTING=OFF -DPELMO_DEMO=OFF \
  -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON >"$dir/configure.log" 2>&1 ||
  { cat "$dir/configure.log"; echo "the build without tests does not configure"; exit 1; }

build_type=$(sed -n 's/^CMAKE_BUILD_TYPE:[A-Z]*=//p' "$dir/CMakeCache.txt")
[ "$build_type" = RelWithDebInfo ] || { echo "default build type is '$build_type'"; exit 1; }
if grep -Eiq 'httplib|^GTest_DIR|^Qt6Test_DIR' "$dir/CMakeCache.txt"; then
  echo "the build without tests looked for a test dependency:"
  grep -Ei 'httplib|^GTest_DIR|^Qt6Test_DIR' "$dir/CMakeCache.txt"
  exit 1
fi
targets=$(ninja -C "$dir" -t targets all | sed 's/:.*//')
for wanted in bin/pelmo-upgrader bin/zipx bin/drives; do
  grep -qxF "$wanted" <<<"$targets" || { echo "no target $wanted"; exit 1; }
done
unwanted=$(grep -E '^bin/|pelmo_update_server|pelmo_test_support' <<<"$targets" |
           grep -vxE 'bin/(pelmo-upgrader|zipx|drives)' || true)
[ -z "$unwanted" ] || { echo "targets that a build without tests has no use for:"; echo "$unwanted"; exit 1; }
echo "BUILD_TESTING=OFF PELMO_DEMO=OFF: program and tools only, build type $build_type"
