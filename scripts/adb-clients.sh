#!/usr/bin/env bash
# Prints the newer adb clients that the end-to-end tests run against besides Debian 12's own 29.0.6, one
# "VERSION BINDIR" line each (BINDIR holds an executable named adb), making them ready first:
#   34.0.5  Debian 13's package adb 1:34.0.5-12
#   35.0.2  Debian's experimental package adb 1:35.0.2-1~exp7 (push and pull summaries on standard
#           error, as in the platform-tools that Windows users download)
# The .deb files are taken from ../shared/adb-clients/ beside the project when they are there, else
# from the cache folder, where missing ones are fetched from the Debian archive that apt is configured
# for. Both clients were built against a newer C library than Debian 12's; each gets that library in
# a folder of its own (patchelf sets the interpreter, a wrapper the library path; the server that a
# client forks is the same executable and runs the same way).
# When the clients cannot be had it prints one line on standard error and nothing on standard output,
# and exits 1. The cache folder is $KORVANTIS_CACHE, by default ~/.cache/korvantis.
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
cache=${KORVANTIS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/korvantis}
dest=$cache/adb-clients
versions="34.0.5 35.0.2"
declare -A debian_version=([34.0.5]="1:34.0.5-12" [35.0.2]="1:35.0.2-1~exp7")
common="android-libboringssl libbrotli1 libc6 libfmt11 libgcc-s1 liblz4-1 libprotobuf32t64 libstdc++6 libudev1 libusb-1.0-0 libzstd1 zlib1g"
own="adb android-libbase android-libcutils android-liblog android-libziparchive"

skip() {
    echo "Newer adb clients unavailable ($1): the end-to-end tests run against Debian 12's adb alone." >&2
    exit 1
}

ready() {
    for v in $versions; do
        [ -x "$dest/$v/bin/adb" ] || return 1
    done
}

if ready; then
    for v in $versions; do echo "$v $dest/$v/bin"; done
    exit 0
fi
command -v patchelf >/dev/null || skip "patchelf is missing"

debs=$top/../shared/adb-clients
have_all() {
    local dir=$1 p v
    for v in $versions; do
        for p in $own; do ls "$dir/${p}_"*"$v"-*.deb >/dev/null 2>&1 || return 1; done
    done
    for p in $common; do ls "$dir/${p}_"*.deb >/dev/null 2>&1 || return 1; done
}

if ! have_all "$debs"; then
    debs=$cache/adb-client-debs
    mkdir -p "$debs"
    if ! have_all "$debs"; then
        # The archive's address as this machine's apt configuration names it; none is written here.
        mirror=$(sed -n 's/^URIs: *//p' /etc/apt/sources.list.d/*.sources 2>/dev/null | grep -v security | head -1 || true)
        [ -n "$mirror" ] || mirror=$(awk '$1=="deb" && $2 !~ /security/ {print $2; exit}' /etc/apt/sources.list 2>/dev/null || true)
        [ -n "$mirror" ] || skip "no .deb files beside the project and no Debian archive configured for apt"
        work=$(mktemp -d)
        trap 'rm -rf "$work"' EXIT
        mkdir -p "$work/lists/partial" "$work/cache/archives/partial"
        printf 'deb %s %s main\n' "$mirror" trixie "$mirror" sid "$mirror" experimental >"$work/sources.list"
        opts=(-o Dir::Etc::SourceList="$work/sources.list" -o Dir::Etc::SourceParts=/dev/null
              -o Dir::State::Lists="$work/lists" -o Dir::Cache="$work/cache")
        pkgs=()
        for p in $own; do for v in $versions; do pkgs+=("$p=${debian_version[$v]}"); done; done
        for p in $common; do pkgs+=("$p/sid"); done
        if ! apt-get "${opts[@]}" update -qq >/dev/null 2>&1 ||
           ! (cd "$debs" && apt-get "${opts[@]}" download "${pkgs[@]}" >/dev/null 2>&1); then
            skip "the Debian archive could not be reached"
        fi
    fi
fi

for v in $versions; do
    out=$dest/$v
    rm -rf "$out.part"
    mkdir -p "$out.part/root" "$out.part/bin" "$out.part/libexec"
    for p in $own; do
        dpkg-deb -x "$(ls "$debs/${p}_"*"$v"-*.deb | head -1)" "$out.part/root"
    done
    for p in $common; do
        dpkg-deb -x "$(ls "$debs/${p}_"*.deb | head -1)" "$out.part/root"
    done
    # The folder is moved into place as a whole, so paths are fixed after the move.
    rm -rf "$out"
    mv "$out.part" "$out"
    lib=$out/root/usr/lib/x86_64-linux-gnu
    # The executable keeps its own name: adb's messages begin with it ("adb: more than one device/emulator").
    cp "$out/root/usr/lib/android-sdk/platform-tools/adb" "$out/libexec/adb"
    patchelf --set-interpreter "$lib/ld-linux-x86-64.so.2" "$out/libexec/adb"
    printf '#!/bin/sh\nLD_LIBRARY_PATH=%s exec %s "$@"\n' "$lib/android:$lib" "$out/libexec/adb" >"$out/bin/adb"
    chmod +x "$out/bin/adb"
    "$out/bin/adb" version >/dev/null 2>&1 || skip "the unpacked $v client does not start"
done
for v in $versions; do echo "$v $dest/$v/bin"; done
