#!/usr/bin/env bash
# Builds everything and runs every test (unit, offscreen GUI, and end-to-end against the simulated
# screen with the real adb client).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
build=${KORVANTIS_BUILD_DIR:-build}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j"$(nproc)"
# Keep every adb server the tests start away from any real one, and from emulator port probes.
export ADB_EMU=0
ctest --test-dir "$build" --output-on-failure -j2 "$@"
