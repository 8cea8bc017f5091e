#!/usr/bin/env bash
# Draws the wizard sheet under a real X server (Xvfb) in English and in Japanese and writes
# build/screenshots/framework-en.png and framework-ja.png.
set -euo pipefail
cd "$(dirname "$0")/../.."
build="${BUILD_DIR:-build}"
binary="$build/bin/framework_screenshot_tests"
[ -x "$binary" ] || { echo "framework_screenshots: $binary is not built"; exit 1; }
for lang in C ja_JP.UTF-8; do
  LANG=$lang LC_ALL= LC_MESSAGES= QT_QPA_PLATFORM=xcb xvfb-run -a -s "-screen 0 1024x768x24" "$binary" >/dev/null
done
for name in framework-en framework-ja; do
  [ -s "$build/screenshots/$name.png" ] || { echo "framework_screenshots: $name.png missing"; exit 1; }
done
