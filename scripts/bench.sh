#!/usr/bin/env bash
# Measures the tool's own cost around adb (tests/bench/korvantis_bench.cpp): a Release build of its own
# in build-bench/ (usage beacon off), then every measurement against the simulated screen and the real
# adb client, offscreen and on Xvfb. Prints a Markdown table; the last line of stdout is
#   inventory overhead ratio at N=200: X.XX
#   bench.sh [--quick] [--only SECTION,...] [--sizes N,...]   (passed to korvantis-bench)
#   sections: inventory startup listboxes runner breakdown backup install names realistic
#   e.g. bash scripts/bench.sh --quick --only names   (app names alone: about 5 minutes, 8 without --quick,
#   and the realistic screen of 301 packages at five link rates, alone with --only realistic)
# About 14 minutes on 2 cores, the build included (longer on a busy machine). Not run by CI; nothing here
# asserts a time.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh >&2
build=${KORVANTIS_BENCH_BUILD_DIR:-build-bench}
start=$(date +%s)
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKORVANTIS_BEACON_HOST= \
    -DKORVANTIS_BUILD_TESTS=ON -DKORVANTIS_BUILD_SIM=ON >&2
cmake --build "$build" -j2 --target korvantis-bench >&2
echo "bench: built in $(( $(date +%s) - start )) s" >&2
export ADB_EMU=0
# One display for every start-up on Xvfb; the rest of the run is offscreen.
xvfb-run -a "$build/bin/korvantis-bench" "$@"
echo "bench: whole run $(( $(date +%s) - start )) s" >&2
