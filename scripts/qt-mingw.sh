#!/usr/bin/env bash
# Prints the prefix of Qt 6.4.2 built for Windows with mingw-w64, making it ready first:
#   1. already unpacked in the cache folder: print it;
#   2. the ready archive in ../shared/toolchains/qt6-mingw/ beside the project (or in
#      $KORVANTIS_QT_MINGW_ARCHIVE): unpack it into the cache folder (a few seconds);
#   3. `--build`: build it from Debian's qt6-base source with scripts/build-qt-mingw.sh (about 40 min).
# Otherwise it prints nothing and exits 1. The cache folder is $KORVANTIS_CACHE, by default
# ~/.cache/korvantis.
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
cache=${KORVANTIS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/korvantis}
name=qt6.4.2-mingw-w64-x86_64
prefix="$cache/$name"
if [ -f "$prefix/lib/cmake/Qt6/Qt6Config.cmake" ]; then
    echo "$prefix"; exit 0
fi
archive=${KORVANTIS_QT_MINGW_ARCHIVE:-$top/../shared/toolchains/qt6-mingw/$name.tar.xz}
if [ -f "$archive" ]; then
    mkdir -p "$cache"
    rm -rf "$prefix.part"; mkdir "$prefix.part"
    tar -xJf "$archive" -C "$prefix.part"
    mv "$prefix.part/$name" "$prefix"; rmdir "$prefix.part"
    echo "$prefix"; exit 0
fi
if [ "${1:-}" = "--build" ]; then
    bash "$top/scripts/build-qt-mingw.sh" "$cache/qt-source-build" >&2
    mkdir -p "$cache"
    tar -xJf "$cache/qt-source-build/$name.tar.xz" -C "$cache"
    echo "$prefix"; exit 0
fi
exit 1
