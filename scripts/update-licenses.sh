#!/usr/bin/env bash
# Copies the licence texts that the packages carry from the Debian packages they come from, unchanged,
# into packaging/licenses/ (the tool's, Qt's and the MinGW run-time's) and packaging/windows/adb/licenses/
# (what adb.exe is built from). Run it on Debian 12 after one of those packages changed version; the
# package checks compare nothing with the system, only that every file is in the package.
#
#   scripts/update-licenses.sh [ADB_34_ROOT]
#
# ADB_34_ROOT is a root into which Debian 13's adb 1:34.0.5-12 is unpacked (scripts/adb-clients.sh makes
# ~/.cache/korvantis/adb-clients/34.0.5/root), for its debian/copyright.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
adb_root=${1:-${KORVANTIS_CACHE:-$HOME/.cache/korvantis}/adb-clients/34.0.5/root}
doc=/usr/share/doc
lic=/usr/share/common-licenses
common=$top/packaging/licenses
adb=$top/packaging/windows/adb/licenses

copy() { install -m 644 "$1" "$2"; }
# Qt 6 (LGPL-3.0, which builds on the GPL-3.0), and the GCC run-time's GPL-3.0.
copy "$lic/LGPL-3" "$common/LGPL-3.0.txt"
copy "$lic/GPL-3" "$common/GPL-3.0.txt"
# MinGW-w64's run-time: libstdc++ and libgcc (GPL-3.0 with the GCC Runtime Library Exception 3.1), and
# winpthreads and the start-up code (mingw-w64's own terms, winpthreads MIT-style "expat").
copy "$doc/gcc-mingw-w64-x86-64-posix-runtime/copyright" "$common/GCC-runtime-copyright.txt"
copy "$doc/mingw-w64-x86-64-dev/copyright" "$common/mingw-w64-copyright.txt"
# zlib as mingw's static libz.a, linked into korvantis.exe and adb.exe.
copy "$doc/libz-mingw-w64/copyright" "$common/zlib-copyright.txt"
# adb.exe 34.0.5's own sources and the libraries linked into it (Debian 12's builds of the same versions).
copy "$adb_root/usr/share/doc/adb/copyright" "$adb/adb-copyright.txt"
copy "$lic/Apache-2.0" "$adb/Apache-2.0.txt"
copy "$doc/libprotobuf32/copyright" "$adb/protobuf-copyright.txt"
copy "$doc/libbrotli1/copyright" "$adb/brotli-copyright.txt"
copy "$doc/liblz4-1/copyright" "$adb/lz4-copyright.txt"
copy "$doc/libzstd1/copyright" "$adb/zstd-copyright.txt"
echo "licences copied into packaging/licenses/ and packaging/windows/adb/licenses/"
