#!/bin/bash
# Times whole adb client runs against the simulator (min / median / max in ms).
# Usage: bench_adb.sh path/to/korvantis-screen-sim [runs]
SIM=$1
RUNS=${2:-20}
set --
source "$(dirname "$0")/sim_env.sh"
adb connect "$SERIAL" > /dev/null
# bench LABEL COMMAND...: runs the command RUNS times and prints min / median / max of the whole process.
bench() {
    local label=$1
    shift
    python3 - "$RUNS" "$label" "$@" <<'PY'
import statistics, subprocess, sys, time
runs, label, cmd = int(sys.argv[1]), sys.argv[2], sys.argv[3:]
times = []
for _ in range(runs):
    t = time.perf_counter()
    subprocess.run(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    times.append((time.perf_counter() - t) * 1000)
print(f"{label:34} min {min(times):.1f} / median {statistics.median(times):.1f} / max {max(times):.1f} ms ({runs} runs)")
PY
}
head -c 2097152 /dev/urandom > "$WORK/2mb.bin"
"$SIM" --make-apk com.bench.app "$WORK/bench.apk" --padding 2000000
bench "get-state (no device traffic)" adb -s "$SERIAL" get-state
bench "shell pm list packages" adb -s "$SERIAL" shell pm list packages
bench "shell dumpsys package (1 app)" adb -s "$SERIAL" shell dumpsys package com.example.videoplayer
bench "shell pm path" adb -s "$SERIAL" shell pm path com.example.gamehub
bench "push 2 MiB" adb -s "$SERIAL" push "$WORK/2mb.bin" /sdcard/2mb.bin
bench "pull 2 MiB (pushed file)" adb -s "$SERIAL" pull /sdcard/2mb.bin "$WORK/back.bin"
cmp -s "$WORK/2mb.bin" "$WORK/back.bin" || echo "pulled bytes differ!"
bench "pull 1.95 MB APK (generated)" adb -s "$SERIAL" pull /data/app/com.example.browser-1/base.apk "$WORK/b.apk"
bench "install -r 2 MB APK (streamed)" adb -s "$SERIAL" install -r "$WORK/bench.apk"
