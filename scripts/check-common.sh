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
