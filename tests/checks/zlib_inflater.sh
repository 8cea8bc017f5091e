#!/usr/bin/env bash
# The ZIP reader's zlib path on Linux: where ISA-L is found, the normal builds inflate with it, so
# the reader's tests are built and run once more without it (PELMO_ISAL=OFF), every entry going
# through zlib's stream as on Windows. Builds only the ZIP tests (about a minute).
set -euo pipefail
cd "$(dirname "$0")/../.."
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
jobs=${PELMO_JOBS:-2}

cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPELMO_WERROR=ON -DPELMO_ISAL=OFF \
  -DPELMO_WITH_QT=OFF -DPELMO_DEMO=OFF >"$dir/configure.log" 2>&1 ||
  { cat "$dir/configure.log"; echo "the build without ISA-L does not configure"; exit 1; }
if grep -q PELMO_HAVE_ISAL "$dir/build.ninja"; then
  echo "PELMO_ISAL=OFF still builds the reader with ISA-L"
  exit 1
fi
cmake --build "$dir" -j "$jobs" --target zip_tests >"$dir/build.log" 2>&1 ||
  { tail -n 50 "$dir/build.log"; echo "the ZIP tests without ISA-L do not build"; exit 1; }
XDG_STATE_HOME="$dir/test-state" "$dir/bin/zip_tests" --gtest_brief=1 >"$dir/test.log" 2>&1 ||
  { tail -n 80 "$dir/test.log"; echo "the ZIP tests fail on zlib's inflater"; exit 1; }
echo "zlib's inflater: $(grep -E '^\[  PASSED  \]' "$dir/test.log" | tail -n 1)"
