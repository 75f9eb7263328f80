#!/usr/bin/env bash
# Builds the tool and opens it. With no address given it starts the simulated screen on
# 127.0.0.1:5701 and opens the tool in a working folder whose config.json holds that address;
# the simulator stops when the window closes. `scripts/run.sh --real` opens the tool in the current
# folder for a real screen instead.
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
bash "$top/scripts/install-deps.sh"
build=${KORVANTIS_BUILD_DIR:-$top/build}
cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j"$(nproc)" --target korvantis korvantis-screen-sim

display=()
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
    display=(xvfb-run -a -s "-screen 0 1280x800x24")
fi

if [ "${1:-}" = "--real" ]; then
    exec "${display[@]}" "$build/bin/korvantis"
fi

port=${KORVANTIS_SIM_PORT:-5701}
work="$build/run"
mkdir -p "$work"
printf '{"last_ip": "127.0.0.1:%s"}' "$port" > "$work/config.json"

"$build/bin/korvantis-screen-sim" --listen "127.0.0.1:$port" > "$work/screen-sim.log" 2>&1 &
sim=$!
trap 'kill "$sim" 2>/dev/null || true; wait "$sim" 2>/dev/null || true' EXIT
for _ in $(seq 50); do
    grep -q "listening on" "$work/screen-sim.log" 2>/dev/null && break
    sleep 0.1
done
echo "Simulated screen on 127.0.0.1:$port - press 连接 to connect."
cd "$work"
"${display[@]}" "$build/bin/korvantis"
