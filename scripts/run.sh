#!/usr/bin/env bash
# Builds the tool and opens it. With no address given it starts the simulated screen on
# 127.0.0.1:5701 as the demo television (tools/demo/television.json: its apps served as real APKs that
# aapt built, so the names come from the files) and opens the tool in a working folder whose config.json
# holds that address; the simulator stops when the window closes.
#   run.sh [--jobs N] [--auth MODE] [--real]
#   --jobs N     build with N jobs (default: $CMAKE_BUILD_PARALLEL_LEVEL, else the number of cores)
#   --auth MODE  the screen asks for permission first, as a television does the first time a PC
#                connects: accept-after:MS, deny-after:MS, refuse-after:MS or silent (see the
#                simulator's README, "Permission: the key prompt")
#   --real       open the tool in the current folder for a real screen instead
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"

jobs=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}
auth=""
real=""
while [ $# -gt 0 ]; do
    case $1 in
        --jobs) jobs=${2:?--jobs needs a number}; shift 2 ;;
        --jobs=*) jobs=${1#--jobs=}; shift ;;
        --auth) auth=${2:?--auth needs a mode}; shift 2 ;;
        --auth=*) auth=${1#--auth=}; shift ;;
        --real) real=yes; shift ;;
        *) echo "run.sh: unknown option $1 (use --jobs N, --auth MODE, --real)" >&2; exit 2 ;;
    esac
done
case $jobs in
    ''|*[!0-9]*|0) echo "run.sh: --jobs needs a positive number, not '$jobs'" >&2; exit 2 ;;
esac

bash "$top/scripts/install-deps.sh"
build=${KORVANTIS_BUILD_DIR:-$top/build}
cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j"$jobs" --target korvantis korvantis-screen-sim

display=()
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
    display=(xvfb-run -a -s "-screen 0 1280x800x24")
fi

if [ -n "$real" ]; then
    exec "${display[@]}" "$build/bin/korvantis"
fi

# The demo television's APKs: built once with aapt (a few seconds), then only when its description changes.
demo="$build/demo"
if [ ! -f "$demo/screen.json" ] ||
    cmake --build "$build" --target korvantis_demo_screen -- -n 2>/dev/null | grep -q "Demo television"; then
    echo "Building the demo television's apps as APKs with aapt (from tools/demo/television.json; a few seconds)..."
fi
cmake --build "$build" -j"$jobs" --target korvantis_demo_screen >/dev/null

port=${KORVANTIS_SIM_PORT:-5701}
work="$build/run"
mkdir -p "$work"
printf '{"last_ip": "127.0.0.1:%s"}' "$port" > "$work/config.json"

screen=(--apps "$demo/screen.json")
if [ -n "$auth" ]; then
    screen+=(--auth "$auth")
fi
"$build/bin/korvantis-screen-sim" --listen "127.0.0.1:$port" "${screen[@]}" > "$work/screen-sim.log" 2>&1 &
sim=$!
trap 'kill "$sim" 2>/dev/null || true; wait "$sim" 2>/dev/null || true' EXIT
for _ in $(seq 50); do
    grep -q "listening on" "$work/screen-sim.log" 2>/dev/null && break
    kill -0 "$sim" 2>/dev/null || { cat "$work/screen-sim.log" >&2; exit 1; }
    sleep 0.1
done
if [ -n "$auth" ]; then
    echo "Simulated screen on 127.0.0.1:$port, asking for permission ($auth) - press 连接 to connect."
else
    echo "Simulated screen on 127.0.0.1:$port - press 连接 to connect."
fi
cd "$work"
"${display[@]}" "$build/bin/korvantis"
