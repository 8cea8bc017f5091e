#!/usr/bin/env bash
# The layers of DESIGN.md: every include of a product folder names a folder that the folder may
# use (an arrow of "who may use whom", or itself), and the Qt-free layers include no Qt header.
# The build finds no header of a library that a target does not link; this check also holds the
# arrows between folders that one library's include folder reaches (the two framework hosts, the
# host-free framework/ui, app/linux and app/win32).
set -euo pipefail
cd "$(dirname "$0")/../.."

# folder: the folders its includes may name (bare names are the host framework's own headers).
allowed() {
  case "$1" in
    platform/linux) echo "platform platform/linux" ;;
    platform/win32) echo "platform platform/win32" ;;
    platform) echo "platform" ;;
    framework/core) echo "framework/core platform" ;;
    framework/ui) echo "framework/ui framework/core platform" ;;
    framework/qt) echo "framework/qt framework/ui framework/core platform" ;;
    framework/win32) echo "framework/win32 framework/ui framework/core platform" ;;
    labels) echo "labels platform" ;;
    zip) echo "zip platform" ;;
    upgrade) echo "upgrade zip labels framework/core platform platform/win32" ;;
    pages) echo "pages upgrade labels framework/ui framework/core platform" ;;
    app/linux) echo "app app/linux pages upgrade labels framework/ui framework/core framework/qt platform" ;;
    app/win32) echo "app app/win32 pages upgrade labels framework/ui framework/core framework/win32 platform platform/win32" ;;
    app) echo "app pages upgrade labels framework/ui framework/core platform" ;;
  esac
}
qt_free="platform zip labels upgrade framework/core framework/ui framework/win32"

status=0
while IFS= read -r file; do
  folder=$(dirname "$file")
  rules=$(allowed "$folder")
  while IFS=: read -r line include; do
    target=$(dirname "$include")
    [ "$target" = "." ] && continue  # a header of the host framework by its own name
    ok=0
    for rule in $rules; do
      [ "$target" = "$rule" ] && ok=1
    done
    if [ $ok -eq 0 ]; then
      echo "layers: $file:$line includes \"$include\": $folder may not use $target"
      status=1
    fi
  done < <(grep -n '^#include "' "$file" | sed 's/^\([0-9]*\):#include "\([^"]*\)".*/\1:\2/' || true)
  for layer in $qt_free; do
    case "$folder" in
      "$layer" | "$layer"/*)
        if grep -nE '^#include <Q' "$file" >/dev/null; then
          echo "layers: $file includes Qt: $layer builds without Qt"
          status=1
        fi
        ;;
    esac
  done
done < <(git ls-files -- 'platform/*.cpp' 'platform/*.h' 'framework/*.cpp' 'framework/*.h' \
           'labels/*.cpp' 'labels/*.h' 'zip/*.cpp' 'zip/*.h' 'upgrade/*.cpp' 'upgrade/*.h' \
           'pages/*.cpp' 'pages/*.h' 'app/*.cpp' 'app/*.h')
[ $status -eq 0 ] && echo "layers: every include follows the arrows"
exit $status
