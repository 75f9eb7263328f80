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
