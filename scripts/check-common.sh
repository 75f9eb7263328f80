# Shared by the package checks (sourced): one line per check, a count of failures, and the build
# folder and project version they work on.
fails=0
ok() { echo "ok   $1"; }
fail() {
    echo "FAIL $1"
    fails=$((fails + 1))
}
# Ends at once: the checks after this one need what it failed to make.
fatal() {
    fail "$1"
    exit 1
}

# Sets build (absolute) and version from the one argument, BUILD_DIR.
read_build_dir() {
    [ $# -eq 1 ] || { echo "usage: $0 BUILD_DIR" >&2; exit 2; }
    build=$(cd "$1" && pwd)
    version=$(sed -n 's/^CMAKE_PROJECT_VERSION:[A-Z]*=//p' "$build/CMakeCache.txt")
    [ -n "$version" ] || fatal "build: no project version in $build/CMakeCache.txt"
}

# Builds the program and makes one package of it with CPack into BUILD_DIR/package, which must then
# hold exactly one file of the package's kind, named NAME. Logs go to $tmp.
#   make_package GENERATOR LABEL NAME
make_package() {
    local generator=$1 label=$2 name=$3 made
    # The package holds what the build made last.
    cmake --build "$build" --target korvantis >"$tmp/build.log" 2>&1 || { cat "$tmp/build.log"; fatal "build: korvantis"; }
    rm -rf "$build/package"
    if ! cpack --config "$build/CPackConfig.cmake" -G "$generator" -B "$build/package" >"$tmp/cpack.log" 2>&1; then
        cat "$tmp/cpack.log"
        fatal "cpack: $generator"
    fi
    made=$(cd "$build/package" && ls -- *."${name##*.}" 2>/dev/null || true)
    [ "$made" = "$name" ] || fatal "$label name: made \"$made\", expected $name"
    ok "$label name: $name"
}

# Wine's fonts, in DIR: every system font but the colour emoji one. Qt's GDI font engine crashes on that
# font as Wine hands it over, and Wine reads every folder fontconfig names whatever fontconfig rejects,
# so the others are linked into a folder of their own. Sets FONTCONFIG_FILE.
#   wine_fonts DIR
wine_fonts() {
    local dir=$1
    mkdir -p "$dir/files"
    find /usr/share/fonts -type f \( -name '*.ttf' -o -name '*.ttc' -o -name '*.otf' \) ! -name '*ColorEmoji*' \
        -exec ln -sf {} "$dir/files/" \;
    cat >"$dir/fonts.conf" <<EOF
<?xml version="1.0"?>
<!DOCTYPE fontconfig SYSTEM "fonts.dtd">
<fontconfig>
    <dir>$dir/files</dir>
    <cachedir>$dir/cache</cachedir>
</fontconfig>
EOF
    export FONTCONFIG_FILE=$dir/fonts.conf
}

# The licence texts of a package, in DIR: every one there, the project's own copy byte for byte, with the
# words that say it is the right one; Qt's notice names the version the build used and where its source
# is. One line; a missing or wrong file fails it with its name. TOP is the project's folder.
#   check_licenses DIR TOP windows|deb
check_licenses() {
    local dir=$1 top=$2 kind=$3 entry name from phrase bad="" qt_version
    # The version of the Qt that the build found, from Qt's own CMake files.
    local qt_dir
    qt_dir=$(sed -n 's/^Qt6Core_DIR:[A-Z]*=//p' "$build/CMakeCache.txt")
    qt_version=$(sed -n 's/^set(PACKAGE_VERSION "\(.*\)")$/\1/p' "$qt_dir/Qt6CoreConfigVersionImpl.cmake" 2>/dev/null |
                 head -n 1)
    local -a table=(
        "LGPL-3.0.txt|packaging/licenses/LGPL-3.0.txt|GNU LESSER GENERAL PUBLIC LICENSE"
        "GPL-3.0.txt|packaging/licenses/GPL-3.0.txt|GNU GENERAL PUBLIC LICENSE"
        "Qt-NOTICE.txt|$build/licenses/Qt-NOTICE.txt|https://download.qt.io/archive/qt/${qt_version%.*}/$qt_version/"
    )
    if [ "$kind" = windows ]; then
        table+=(
            "Korvantis-LICENSE.txt|LICENSE.txt|Velmora"
            "GCC-runtime-copyright.txt|packaging/licenses/GCC-runtime-copyright.txt|GCC RUNTIME LIBRARY EXCEPTION"
            "mingw-w64-copyright.txt|packaging/licenses/mingw-w64-copyright.txt|Files: mingw-w64-libraries/winpthreads/*"
            "zlib-copyright.txt|packaging/licenses/zlib-copyright.txt|Jean-loup Gailly and Mark Adler"
            "adb-NOTICE.txt|packaging/windows/adb/licenses/adb-NOTICE.txt|Apache License"
            "adb-copyright.txt|packaging/windows/adb/licenses/adb-copyright.txt|Files: external/fmtlib/*"
            "Apache-2.0.txt|packaging/windows/adb/licenses/Apache-2.0.txt|Apache License"
            "BoringSSL-LICENSE.txt|packaging/windows/adb/licenses/BoringSSL-LICENSE.txt|OpenSSL License"
            "protobuf-copyright.txt|packaging/windows/adb/licenses/protobuf-copyright.txt|Upstream-Name: protobuf"
            "brotli-copyright.txt|packaging/windows/adb/licenses/brotli-copyright.txt|Upstream-Name: brotli"
            "lz4-copyright.txt|packaging/windows/adb/licenses/lz4-copyright.txt|Upstream-Name: lz4"
            "zstd-copyright.txt|packaging/windows/adb/licenses/zstd-copyright.txt|Upstream-Name: Zstd"
        )
    else
        table+=("copyright|LICENSE.txt|Velmora")
    fi
    for entry in "${table[@]}"; do
        IFS='|' read -r name from phrase <<<"$entry"
        case "$from" in /*) ;; *) from=$top/$from ;; esac
        if [ ! -f "$dir/$name" ]; then
            bad+=" $name (missing)"
        elif ! cmp -s "$dir/$name" "$from"; then
            bad+=" $name (not $from)"
        elif [ -z "$qt_version" ] && [ "$name" = Qt-NOTICE.txt ]; then
            bad+=" $name (no Qt version in the build)"
        elif ! grep -qF -- "$phrase" "$dir/$name"; then
            bad+=" $name (without \"$phrase\")"
        fi
    done
    if [ -z "$bad" ]; then
        ok "licenses: the ${#table[@]} texts (the tool's, Qt $qt_version's LGPL-3.0 with its source$(
            [ "$kind" = windows ] && echo ", the MinGW run-time's, zlib's, adb 34.0.5's and its libraries'"))"
    else
        fail "licenses:$bad"
    fi
}
