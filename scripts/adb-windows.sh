#!/usr/bin/env bash
# Puts the adb.exe that the Windows package brings into OUT_DIR: Debian 12's adb 29.0.6, cross-built for
# 64-bit Windows with Debian's mingw-w64 (network only: no USB, no mDNS), static, needing only Windows'
# own DLLs. Its recipe is packaging/windows/adb/ (the build description and six small patches on
# Debian's tree); its notices go beside it in the package (packaging/windows/adb/licenses/).
#
#   scripts/adb-windows.sh OUT_DIR          the ready one when its sha256 is the known one, else built
#   scripts/adb-windows.sh --build OUT_DIR  built from the sources in any case
#
# The ready one is ../shared/toolchains/adb-mingw/adb.exe beside the checkout ($KORVANTIS_ADB_PREBUILT).
# Building takes Debian's source packages android-platform-tools 29.0.6-28 and
# android-platform-external-boringssl 13.0.0+r24-2 (about 105 MB, kept in $KORVANTIS_CACHE/adb-mingw),
# through a deb-src entry for bookworm in a sources file of this script's own when the machine has none,
# and about a minute on 8 cores. OUT_DIR/adb.exe.origin says which of the two it is.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
recipe=$top/packaging/windows/adb

force_build=""
if [ "${1:-}" = "--build" ]; then
    force_build=yes
    shift
fi
[ $# -eq 1 ] || { echo "usage: $0 [--build] OUT_DIR" >&2; exit 2; }
mkdir -p "$1"
out=$(cd "$1" && pwd)

known_sha=$(cut -d' ' -f1 "$recipe/adb.exe.sha256")
prebuilt=${KORVANTIS_ADB_PREBUILT:-$top/../shared/toolchains/adb-mingw/adb.exe}
tools_version=29.0.6-28
bssl_version=13.0.0+r24-2

sha_of() { sha256sum "$1" | cut -d' ' -f1; }

if [ -z "$force_build" ] && [ -f "$prebuilt" ]; then
    if [ "$(sha_of "$prebuilt")" = "$known_sha" ]; then
        cp "$prebuilt" "$out/adb.exe.part"
        mv "$out/adb.exe.part" "$out/adb.exe"
        echo "prebuilt $prebuilt (sha256 $known_sha)" >"$out/adb.exe.origin"
        echo "adb.exe: the ready one, its sha256 the known one"
        exit 0
    fi
    echo "adb.exe: $prebuilt has another sha256 than $known_sha; building it from the sources"
fi

cache=${KORVANTIS_CACHE:-$HOME/.cache/korvantis}/adb-mingw
src=$cache/src
work=$cache/build
mkdir -p "$src"

need=()
for p in g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 ninja-build dpkg-dev patch; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || need+=("$p")
done
if [ ${#need[@]} -gt 0 ]; then
    apt-get update -qq
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${need[@]}" >/dev/null
fi

dsc_tools=$src/android-platform-tools_$tools_version.dsc
dsc_bssl=$src/android-platform-external-boringssl_$bssl_version.dsc
if [ ! -f "$dsc_tools" ] || [ ! -f "$dsc_bssl" ]; then
    apt_opts=()
    if ! apt-cache showsrc "android-platform-tools=$tools_version" 2>/dev/null | grep -q '^Package:'; then
        # The machine's apt knows no sources: a list of this script's own, on the mirror that its
        # binary packages come from, leaves the system's configuration as it is.
        mirror=$(apt-get indextargets --format '$(REPO_URI) $(RELEASE)' 2>/dev/null |
                 awk '$2 == "bookworm" {print $1; exit}')
        mirror=${mirror:-http://deb.debian.org/debian/}
        apt_dir=$cache/apt
        mkdir -p "$apt_dir/lists/partial"
        echo "deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] $mirror bookworm main" \
            >"$apt_dir/sources.list"
        apt_opts=(-o "Dir::Etc::SourceList=$apt_dir/sources.list" -o Dir::Etc::SourceParts=/dev/null
                  -o "Dir::State::Lists=$apt_dir/lists" -o APT::Get::List-Cleanup=0)
        apt-get "${apt_opts[@]}" update -qq
    fi
    (cd "$src" && apt-get "${apt_opts[@]}" source --download-only -qq \
        "android-platform-tools=$tools_version" "android-platform-external-boringssl=$bssl_version")
fi

rm -rf "$work"
mkdir -p "$work/x" "$work/root/system/core" "$work/root/boringssl"
echo "adb.exe: extracting the sources (dpkg-source applies Debian's own patches)"
dpkg-source -q -x "$dsc_tools" "$work/x/tools" >/dev/null
dpkg-source -q -x "$dsc_bssl" "$work/x/bssl" >/dev/null
for d in adb base liblog libcutils libcrypto_utils include diagnose_usb libutils; do
    cp -a "$work/x/tools/system/core/$d" "$work/root/system/core/"
done
cp -a "$work/x/bssl/src" "$work/x/bssl/err_data.c" "$work/x/bssl/debian" "$work/root/boringssl/"

# The notices that the package carries are these sources' own.
while read -r rel name; do
    from=$work/x/tools/$rel
    [ -f "$from" ] || from=$work/x/bssl/$rel
    if ! cmp -s "$from" "$recipe/licenses/$name"; then
        echo "adb.exe: $rel of the sources differs from packaging/windows/adb/licenses/$name" >&2
        exit 1
    fi
done <<EOF
system/core/adb/NOTICE adb-NOTICE.txt
src/LICENSE BoringSSL-LICENSE.txt
EOF
rm -rf "$work/x"

for p in "$recipe"/patches/*.patch; do
    patch -s -d "$work/root" -p1 <"$p"
done
bash "$recipe/gen-ninja.sh" "$work/root" "$work/out" >/dev/null
ninja -C "$work/out" -j"${KORVANTIS_JOBS:-4}" >/dev/null
cp "$work/out/adb.exe" "$out/adb.exe.part"
mv "$out/adb.exe.part" "$out/adb.exe"
sha=$(sha_of "$out/adb.exe")
echo "built from $(basename "$dsc_tools") and $(basename "$dsc_bssl") (sha256 $sha)" >"$out/adb.exe.origin"
echo "adb.exe: built from the sources, sha256 $sha$([ "$sha" = "$known_sha" ] && echo ", the known one")"
