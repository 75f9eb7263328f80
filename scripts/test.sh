#!/usr/bin/env bash
# Builds everything and runs every test: on Linux (unit, offscreen GUI, and end-to-end against the
# simulated screen with the real adb clients 29.0.6, 34.0.5 and 35.0.2) and the Debian package; the whole suite again under
# AddressSanitizer and UndefinedBehaviorSanitizer; then, when Qt for Windows is at hand
# (scripts/qt-mingw.sh), the Windows cross build: its unit and GUI tests under Wine, the ZIP, and the
# unpacked ZIP end to end on its own adb.exe against the simulated screen.
# Extra arguments go to the ctest runs.
set -euo pipefail
cd "$(dirname "$0")/.."
top=$(pwd)

# ctest prints a failed program's whole output, which a long log cuts short; the failures themselves
# are repeated at the very end, where they are seen.
report_failures() {
    echo "Failed checks in $1:"
    grep -h -A4 -e '^FAIL!' "$1/Testing/Temporary/LastTest.log" 2>/dev/null || true
    grep -h -e '^Totals: .* [1-9][0-9]* failed' "$1/Testing/Temporary/LastTest.log" 2>/dev/null || true
    return 1
}

windows=""
if qt_mingw=$(bash scripts/qt-mingw.sh); then
    windows=yes
fi
bash scripts/install-deps.sh ${windows:+--windows}

# The end-to-end tests run against Debian 12's adb and, where they can be had, the newer clients that
# users have (scripts/adb-clients.sh says in one line when they cannot).
clients=$(bash scripts/adb-clients.sh | awk '{printf "%s%s=%s", (NR > 1 ? ";" : ""), $1, $2}') || true

build=${KORVANTIS_BUILD_DIR:-build}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKORVANTIS_ADB_CLIENTS="$clients" >/dev/null
cmake --build "$build" -j"$(nproc)"
# Keep every adb server the tests start away from any real one, and from emulator port probes.
export ADB_EMU=0
# The end-to-end tests mostly wait for adb and the simulated screens, so more run at once than cores.
ctest --test-dir "$build" --output-on-failure -j4 "$@" || report_failures "$build"
bash scripts/check-deb-package.sh "$build"
bash scripts/sanitize.sh "$@" || report_failures "${KORVANTIS_ASAN_BUILD_DIR:-build-asan}"

if [ -z "$windows" ]; then
    echo "Skipped the Windows build and its tests: no Qt for Windows; 'bash scripts/qt-mingw.sh --build' makes it (about 40 min)."
    exit 0
fi
wbuild=${KORVANTIS_WINDOWS_BUILD_DIR:-build-windows}
KORVANTIS_QT_MINGW="$qt_mingw" cmake --preset windows -B "$wbuild" >/dev/null
cmake --build "$wbuild" -j"$(nproc)"
# One X display and one Wine prefix for the whole run (Qt under Wine needs a display even offscreen;
# a new prefix takes Wine about ten seconds).
export KORVANTIS_WINEPREFIX=${KORVANTIS_WINEPREFIX:-$top/$wbuild/wine-prefix}
xvfb-run -a -s "-screen 0 1280x800x24" bash -c '
    set -e
    "$1/wine-run.sh" wineboot --init >/dev/null 2>&1 || true
    # The tests mostly wait for Wine to start processes, so more of them run at once than cores.
    # Wine now and then stalls a process start for seconds; a test that fails is run once more (its
    # first failure stays in the log), and one that fails twice fails the run.
    ctest --test-dir "$1" --output-on-failure -j4 --repeat until-pass:2 -L "unit|gui" "${@:2}"
' _ "$wbuild" "$@" || report_failures "$wbuild"
WINEPREFIX=$KORVANTIS_WINEPREFIX wineserver -k 2>/dev/null || true
# The ZIP runs in a fresh prefix of its own, as on a machine that never saw this build.
env -u KORVANTIS_WINEPREFIX bash scripts/check-windows-package.sh "$wbuild"
# The unpacked ZIP on its own adb.exe against the simulated screen, in a prefix of its own too.
bash scripts/wine-e2e.sh "$wbuild" "$build"
