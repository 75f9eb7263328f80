#!/usr/bin/env bash
# Builds everything with clang's AddressSanitizer and UndefinedBehaviorSanitizer (the asan preset) and
# runs the tests; any report fails the run.
#   --unit-gui   only the unit and GUI tests, without the simulated screen (what scripts/test.sh runs)
# Other arguments go to ctest (e.g. -L unit). KORVANTIS_ASAN_BUILD_DIR names the build folder (build-asan);
# it is not KORVANTIS_BUILD_DIR, which scripts/test.sh passes down for its own, unsanitized build.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh --clang
build=${KORVANTIS_ASAN_BUILD_DIR:-build-asan}
configure=()
tests=()
if [ "${1:-}" = "--unit-gui" ]; then
    shift
    configure=(-DKORVANTIS_BUILD_SIM=OFF)
    tests=(-L "unit|gui")
fi
cmake --preset asan -B "$build" "${configure[@]}" >/dev/null
cmake --build "$build" -j2
export ADB_EMU=0
# Qt and the system libraries keep some allocations until exit; leaks are not judged here.
export ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
ctest --test-dir "$build" --output-on-failure -j2 "${tests[@]}" "$@"
