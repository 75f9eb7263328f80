#!/usr/bin/env bash
# Builds the libFuzzer targets (the fuzz preset, build-fuzz/) and runs each for a while, one after the
# other, starting from its seed corpus in tests/fuzz/corpus/. Inputs the fuzzer adds go to a scratch
# folder, so the committed corpus does not grow; crash inputs are kept there too and named in the report.
#   fuzz.sh [SECONDS] [NAME...]   SECONDS per target (default 60); NAME as in fuzz_NAME (default all)
# Exits nonzero if any target failed.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=60
if [ $# -gt 0 ] && [[ $1 =~ ^[0-9]+$ ]]; then
    seconds=$1
    shift
fi
all=(settings listing label display_row decode where backup_answers package_states apk_set apk_names app_list change_records zip_reader manifest resource_table ranged_table sim_packet sim_sync sim_shell sim_auth)
names=("$@")
[ ${#names[@]} -eq 0 ] && names=("${all[@]}")

bash scripts/install-deps.sh --fuzz
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz

# The longest input worth trying: a few screens of text; the sync stream gets room for a SEND with data.
max_len() {
    case $1 in
        where|display_row|settings|sim_shell) echo 2048 ;;
        sim_packet) echo 16384 ;;
        sim_sync) echo 32768 ;;
        *) echo 8192 ;;
    esac
}

scratch=$(mktemp -d "${TMPDIR:-/tmp}/korvantis-fuzz.XXXXXX")
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
failed=0
for name in "${names[@]}"; do
    bin=build-fuzz/bin/fuzz_$name
    if [ ! -x "$bin" ]; then
        echo "fuzz_$name: no such target" >&2
        failed=1
        continue
    fi
    work=$scratch/$name
    mkdir -p "$work/corpus" "$work/artifacts"
    cp tests/fuzz/corpus/"$name"/* "$work/corpus/" 2>/dev/null || true
    status=0
    "$bin" "$work/corpus" -max_total_time="$seconds" -max_len="$(max_len "$name")" -timeout=20 \
        -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$work/artifacts/" >"$work/log" 2>&1 || status=$?
    execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$work/log" | tail -n 1)
    found=$(find "$work/artifacts" -type f | head -n 1)
    if [ "$status" -ne 0 ] || [ -n "$found" ]; then
        failed=1
        printf '%-16s %12s executions  FAILED (exit %d) %s  log: %s\n' "$name" "${execs:-?}" "$status" "${found:-}" "$work/log"
    else
        printf '%-16s %12s executions  nothing found\n' "$name" "${execs:-?}"
    fi
done
echo "scratch: $scratch"
exit "$failed"
