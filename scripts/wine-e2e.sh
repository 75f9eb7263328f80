#!/usr/bin/env bash
# The Windows end-to-end tests: the unpacked ZIP under Wine, on its own adb.exe, against a simulated
# screen (the Linux build's simulator, on 127.0.0.1) that asks for permission and whose apps are real
# APK files. The test program (tests/e2e/tst_wine_e2e.cpp) is put into the unpacked folder beside
# korvantis.exe, so that it has the package's DLLs, plugins and adb.exe and nothing else (Qt's test
# library apart); it runs in a real window on a virtual X display, in a Wine prefix of its own and with
# an adb server port of its own. Wine now and then stalls a process start for seconds: a run that fails
# is made once more, with a fresh screen and adb server, and the first failure stays in the output.
#
#   scripts/wine-e2e.sh WINDOWS_BUILD_DIR LINUX_BUILD_DIR
#
# The ZIP is WINDOWS_BUILD_DIR/package/*.zip as scripts/check-windows-package.sh made it (made here when
# it is missing).
set -euo pipefail

# One try: a fresh screen and adb server; the test's log on standard output.
attempt() {
    export ANDROID_ADB_SERVER_PORT
    ANDROID_ADB_SERVER_PORT=$(free_port)
    "$sim" --listen 127.0.0.1:0 --apps "$tmp/apps.json" >"$tmp/sim.out" 2>"$tmp/sim.err" &
    sim_pid=$!
    local address=""
    for _ in $(seq 50); do
        address=$(sed -n 's/^listening on //p' "$tmp/sim.out")
        [ -n "$address" ] && break
        sleep 0.1
    done
    [ -n "$address" ] || { cat "$tmp/sim.err"; stop_screen; return 1; }
    local status=0
    KORVANTIS_WINE_E2E_SCREEN=$address timeout 300 wine "$app/tst_wine_e2e.exe" -o "$tmp/log.txt,txt" \
        >"$tmp/out.txt" 2>&1 </dev/null || status=$?
    cat "$tmp/out.txt" "$tmp/log.txt" 2>/dev/null | grep -v 'EnableNonClientDpiScaling() failed' || true
    (cd "$app" && timeout 60 wine adb.exe kill-server >/dev/null 2>&1) || true
    stop_screen
    return $status
}
sim_pid=""
stop_screen() {
    if [ -n "$sim_pid" ]; then
        kill "$sim_pid" 2>/dev/null || true
        wait "$sim_pid" 2>/dev/null || true
        sim_pid=""
    fi
}
free_port() {
    python3 -c 'import socket
while True:
    s = socket.socket(); s.bind(("127.0.0.1", 0)); p = s.getsockname()[1]; s.close()
    if not 5555 <= p <= 5585: print(p); break'
}

# The part on the virtual X display (tmp, app and sim come from the part below).
if [ "${1:-}" = "--inside" ]; then
    trap stop_screen EXIT
    # Creating a prefix takes Wine a while; the test's first start would do it anyway.
    wine wineboot --init >/dev/null 2>&1 || true
    timeout 60 wineserver --wait || true
    started=$SECONDS
    if attempt; then
        echo "Wine end-to-end: passed in $((SECONDS - started)) s"
        exit 0
    fi
    echo "Wine end-to-end: failed after $((SECONDS - started)) s; once more"
    started=$SECONDS
    if attempt; then
        echo "Wine end-to-end: passed on the second run, in $((SECONDS - started)) s"
        exit 0
    fi
    echo "Wine end-to-end: failed twice"
    exit 1
fi

[ $# -eq 2 ] || { echo "usage: $0 WINDOWS_BUILD_DIR LINUX_BUILD_DIR" >&2; exit 2; }
top=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck source=check-common.sh
. "$top/scripts/check-common.sh"
read_build_dir "$1"
sim=$(cd "$2" && pwd)/bin/korvantis-screen-sim
[ -x "$sim" ] || fatal "simulator: no $sim (the Linux build makes it)"
root=korvantis-$version-win64

# Wine and Qt's settings for this run only; nothing of the Linux side's Qt reaches the program.
unset WINEPATH QT_QPA_PLATFORM QT_PLUGIN_PATH QT_QPA_PLATFORM_PLUGIN_PATH QT_SCALE_FACTOR KORVANTIS_WINEPREFIX ADB
tmp=$(mktemp -d "${TMPDIR:-/tmp}/korvantis-wine-e2e.XXXXXX")
export WINEPREFIX=$tmp/wine-prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
cleanup() {
    stop_screen
    wineserver --kill 2>/dev/null || true
    rm -rf "$tmp"
}
trap cleanup EXIT

cmake --build "$build" --target tst_wine_e2e >"$tmp/build.log" 2>&1 || { cat "$tmp/build.log"; fatal "build: tst_wine_e2e"; }
zip=$build/package/$root.zip
if [ ! -f "$zip" ]; then
    cmake --build "$build" --target korvantis korvantis_adb_exe >"$tmp/build.log" 2>&1 ||
        { cat "$tmp/build.log"; fatal "build: korvantis"; }
    cpack --config "$build/CPackConfig.cmake" -G ZIP -B "$build/package" >"$tmp/cpack.log" 2>&1 ||
        { cat "$tmp/cpack.log"; fatal "cpack: ZIP"; }
fi
unzip -q "$zip" -d "$tmp/unpacked"
app=$tmp/unpacked/$root
{ read -r test_exe; read -r qt_test_dll; } <"$build/wine-e2e.txt"
cp "$test_exe" "$qt_test_dll" "$app/"

# The screen allows the key 6 s after it asked: long enough that adb.exe's connect, slow as Wine may
# start it, has come back asking for permission and the tool waits.
# The screen's files: three real APKs (their names come from their resources), and an APK with a
# Chinese label and file name for the install.
files=$tmp/files
mkdir -p "$files"
fixtures=$top/../shared/apk-fixtures
for apk in io.appium.settings-8.0.10.apk compact-entries.apk kotlin-mixed.apk; do
    cp "$fixtures/$apk" "$files/" || fatal "fixtures: no $fixtures/$apk"
done
"$sim" --make-apk com.kv.wine.install "$files/新应用 安装包.apk" --label "新应用" >/dev/null
cat >"$tmp/apps.json" <<EOF
{"aosp_dumps": true, "auth": "accept-after:6000", "apps": [
  {"package": "io.appium.settings", "apk_file": "$files/io.appium.settings-8.0.10.apk"},
  {"package": "com.ibotpeaches.compactentries", "apk_file": "$files/compact-entries.apk"},
  {"package": "org.example.kotlin.mixed", "apk_file": "$files/kotlin-mixed.apk"}]}
EOF

wine_fonts "$tmp/fonts"

export ADB_EMU=0
export KORVANTIS_WINE_E2E_FILES="Z:${files//\//\\}"

export tmp app sim
xvfb-run -a -s "-screen 0 1280x800x24" bash "$top/scripts/wine-e2e.sh" --inside
