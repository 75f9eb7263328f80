#!/usr/bin/env bash
# Puts the adb.exe that the Windows package brings into OUT_DIR: adb 34.0.5 (platform-tools 34.0.5, which
# pairs with Android 11+ wireless debugging and speaks its TLS transport), cross-built for 64-bit Windows
# from Debian's sources with Debian 12's mingw-w64 (network only: no USB, no mDNS), static, needing only
# Windows' own DLLs. Its recipe is packaging/windows/adb/ (the build description, the toolchain file of the
# libraries and five small patches on Debian's tree); its notices go beside it in the package
# (packaging/windows/adb/licenses/).
#
#   scripts/adb-windows.sh OUT_DIR          the ready one when its sha256 is the known one, else built
#   scripts/adb-windows.sh --build OUT_DIR  built from the sources in any case
#
# The ready one is ../shared/toolchains/adb34-mingw/adb.exe beside the checkout ($KORVANTIS_ADB_PREBUILT).
# Building takes Debian's source packages android-platform-tools 34.0.5-12 (trixie),
# android-platform-external-boringssl 13.0.0+r24-2, protobuf 3.21.12-3+deb12u1, brotli 1.0.9-2, lz4 1.9.4-1
# and libzstd 1.5.4+dfsg2-5 (bookworm), kept in $KORVANTIS_CACHE/adb34-mingw, through deb-src entries of a
# sources file of this script's own when the machine's apt has none, and about 8 minutes with 3 jobs.
# OUT_DIR/adb.exe.origin says which of the two it is.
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
prebuilt=${KORVANTIS_ADB_PREBUILT:-$top/../shared/toolchains/adb34-mingw/adb.exe}
tools_version=34.0.5-12
bssl_version=13.0.0+r24-2
protobuf_version=3.21.12-3+deb12u1
brotli_version=1.0.9-2
lz4_version=1.9.4-1
zstd_version=1.5.4+dfsg2-5
jobs=${KORVANTIS_JOBS:-3}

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

cache=${KORVANTIS_CACHE:-$HOME/.cache/korvantis}/adb34-mingw
src=$cache/src
work=$cache/build
mkdir -p "$src"

need=()
for p in g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 libz-mingw-w64-dev ninja-build cmake dpkg-dev patch \
         protobuf-compiler; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || need+=("$p")
done
if [ ${#need[@]} -gt 0 ]; then
    apt-get update -qq
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${need[@]}" >/dev/null
fi
# adb's .proto files are compiled with the host's protoc, which must match the runtime linked in.
case "$(protoc --version)" in
    *3.21.12*) ;;
    *) echo "adb.exe: protoc 3.21.12 needed, found $(protoc --version)" >&2; exit 1 ;;
esac

sources=("android-platform-tools=$tools_version" "android-platform-external-boringssl=$bssl_version"
         "protobuf=$protobuf_version" "brotli=$brotli_version" "lz4=$lz4_version" "libzstd=$zstd_version")
dsc_of() { echo "$src/${1%%=*}_${1#*=}.dsc"; }
missing=()
for s in "${sources[@]}"; do
    [ -f "$(dsc_of "$s")" ] || missing+=("$s")
done
if [ ${#missing[@]} -gt 0 ]; then
    apt_opts=()
    if ! apt-cache showsrc "android-platform-tools=$tools_version" 2>/dev/null | grep -q '^Package:' ||
       ! apt-cache showsrc "protobuf=$protobuf_version" 2>/dev/null | grep -q '^Package:'; then
        # The machine's apt knows neither source: a list of this script's own, on the mirror that its
        # binary packages come from, leaves the system's configuration as it is.
        mirror=$(apt-get indextargets --format '$(REPO_URI) $(RELEASE)' 2>/dev/null |
                 awk '$2 == "bookworm" {print $1; exit}')
        mirror=${mirror:-http://deb.debian.org/debian/}
        apt_dir=$cache/apt
        mkdir -p "$apt_dir/lists/partial"
        {
            echo "deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] $mirror bookworm main"
            echo "deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] $mirror trixie main"
        } >"$apt_dir/sources.list"
        apt_opts=(-o "Dir::Etc::SourceList=$apt_dir/sources.list" -o Dir::Etc::SourceParts=/dev/null
                  -o "Dir::State::Lists=$apt_dir/lists" -o APT::Get::List-Cleanup=0)
        apt-get "${apt_opts[@]}" update -qq
    fi
    for s in "${missing[@]}"; do
        # A binary package called brotli makes apt pick the binary's (security) version; asked by suite.
        [ "${s%%=*}" = brotli ] && s=brotli/bookworm
        (cd "$src" && apt-get "${apt_opts[@]}" source --download-only -qq "$s")
    done
    for s in "${sources[@]}"; do
        [ -f "$(dsc_of "$s")" ] || { echo "adb.exe: $(dsc_of "$s") did not come" >&2; exit 1; }
    done
fi

rm -rf "$work"
mkdir -p "$work/x" "$work/root/system/core" "$work/root/packages/modules" "$work/root/external" \
         "$work/root/boringssl" "$work/deps" "$work/prefix"
echo "adb.exe: extracting the sources (dpkg-source applies Debian's own patches)"
for s in "${sources[@]}"; do
    dpkg-source -q -x "$(dsc_of "$s")" "$work/x/${s%%=*}" >/dev/null
done

# The notices that the package carries are these sources' own.
while read -r rel name; do
    if ! cmp -s "$work/x/$rel" "$recipe/licenses/$name"; then
        echo "adb.exe: $rel of the sources differs from packaging/windows/adb/licenses/$name" >&2
        exit 1
    fi
done <<EOF2
android-platform-tools/packages/modules/adb/NOTICE adb-NOTICE.txt
android-platform-tools/debian/copyright adb-copyright.txt
android-platform-external-boringssl/src/LICENSE BoringSSL-LICENSE.txt
protobuf/debian/copyright protobuf-copyright.txt
brotli/debian/copyright brotli-copyright.txt
lz4/debian/copyright lz4-copyright.txt
libzstd/debian/copyright zstd-copyright.txt
EOF2

t=$work/x/android-platform-tools
cp -a "$t/packages/modules/adb" "$work/root/packages/modules/"
for d in diagnose_usb include libcrypto_utils libcutils; do cp -a "$t/system/core/$d" "$work/root/system/core/"; done
for d in libbase logging libziparchive; do cp -a "$t/system/$d" "$work/root/system/"; done
cp -a "$t/external/fmtlib" "$work/root/external/"
cp -a "$work/x/android-platform-external-boringssl/"{src,err_data.c,debian} "$work/root/boringssl/"
for p in "$recipe"/patches/*.patch; do
    patch -s -d "$work/root" -p1 <"$p"
done
# adb's .proto files to C++, as Debian's rules do (the full runtime, as AOSP's host adb).
for d in proto fastdeploy/proto; do
    (cd "$work/root/packages/modules/adb/$d" && for f in *.proto; do protoc --cpp_out=. "$f"; done)
done

# The libraries: static, cross-built with their own CMake files.
library() {
    local name=$1 dir=$2
    shift 2
    echo "adb.exe: $name"
    cmake -G Ninja -S "$dir" -B "$work/deps/$name" -DCMAKE_TOOLCHAIN_FILE="$recipe/mingw64.cmake" \
        -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$work/prefix" -DCMAKE_C_FLAGS="-O2 -g0" \
        -DCMAKE_CXX_FLAGS="-O2 -g0" "$@" >"$work/deps/$name.cmake.log"
    ninja -C "$work/deps/$name" -j"$jobs" install >"$work/deps/$name.build.log"
}
library protobuf "$work/x/protobuf" -Dprotobuf_BUILD_TESTS=OFF -Dprotobuf_BUILD_PROTOC_BINARIES=OFF \
    -Dprotobuf_BUILD_SHARED_LIBS=OFF -Dprotobuf_WITH_ZLIB=OFF -Dprotobuf_BUILD_EXAMPLES=OFF
library brotli "$work/x/brotli" -DBROTLI_DISABLE_TESTS=ON
library lz4 "$work/x/lz4/build/cmake" -DBUILD_SHARED_LIBS=OFF -DBUILD_STATIC_LIBS=ON -DLZ4_BUILD_CLI=OFF \
    -DLZ4_BUILD_LEGACY_LZ4C=OFF
library zstd "$work/x/libzstd/build/cmake" -DZSTD_BUILD_SHARED=OFF -DZSTD_BUILD_STATIC=ON \
    -DZSTD_BUILD_PROGRAMS=OFF -DZSTD_BUILD_TESTS=OFF -DZSTD_LEGACY_SUPPORT=OFF
rm -rf "$work/x"

bash "$recipe/gen-ninja.sh" "$work/root" "$work/prefix" "$work/out" >/dev/null
ninja -C "$work/out" -j"$jobs" >/dev/null
cp "$work/out/adb.exe" "$out/adb.exe.part"
mv "$out/adb.exe.part" "$out/adb.exe"
sha=$(sha_of "$out/adb.exe")
echo "built from android-platform-tools $tools_version and Debian 12's boringssl, protobuf, brotli, lz4, zstd (sha256 $sha)" \
    >"$out/adb.exe.origin"
echo "adb.exe: built from the sources, sha256 $sha$([ "$sha" = "$known_sha" ] && echo ", the known one")"
