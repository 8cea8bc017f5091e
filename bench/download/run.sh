#!/usr/bin/env bash
# Builds and runs the package download benchmark: DownloadPackage against `curl -s -o` on the
# same package from one local server. Arguments are passed on (--size-mb N --rounds R --workdir D).
# Uses the build folder build/ (configured as scripts/test configures it when it is not there yet)
# and builds only the benchmark and what it needs.
set -euo pipefail
cd "$(dirname "$0")/../.."
if [ ! -f build/build.ninja ]; then
  cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPELMO_WERROR=ON >/dev/null
fi
cmake --build build -j2 --target bench_download
exec build/bin/bench_download "$@"
