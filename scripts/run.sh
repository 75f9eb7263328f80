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
# The small real APKs of the tests, when aapt could build them: the simulated screen then serves them,
# with dumps that name no app (as AOSP's), so the names come from the files.
cmake --build "$build" -j"$(nproc)" --target korvantis_apk_fixtures >/dev/null 2>&1 || true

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

screen=()
apks="$build/fixtures/apks"
framework=/usr/share/android-framework-res/framework-res.apk
if [ -f "$apks/label-zh.apk" ] && [ -f "$framework" ]; then
    app() { printf '{"package": "%s", "apk_file": "%s"%s},\n' "$1" "$apks/$2" "${3:-}"; }
    {
        printf '{"aosp_dumps": true, "framework_file": "%s", "apps": [\n' "$framework"
        printf '{"package": "android", "system": true},\n'
        app com.kv.demo.movies label-zh.apk
        app com.kv.demo.music label-zh-only.apk
        app com.kv.demo.weather label-default.apk
        app com.kv.demo.settings label-activity.apk
        app com.kv.demo.bigscreen label-leanback.apk
        app com.kv.demo.ok label-framework.apk
        app com.kv.demo.clock label-split.apk ', "split_files": {"config.zh": "'"$apks"'/label-split.config.zh.apk"}'
        app com.kv.demo.literal label-literal.apk
        printf '{"package": "com.kv.demo.noname", "apk_file": "%s"}\n]}\n' "$apks/label-none.apk"
    } > "$work/screen.json"
    screen=(--apps "$work/screen.json")
fi

"$build/bin/korvantis-screen-sim" --listen "127.0.0.1:$port" "${screen[@]}" > "$work/screen-sim.log" 2>&1 &
sim=$!
trap 'kill "$sim" 2>/dev/null || true; wait "$sim" 2>/dev/null || true' EXIT
for _ in $(seq 50); do
    grep -q "listening on" "$work/screen-sim.log" 2>/dev/null && break
    sleep 0.1
done
echo "Simulated screen on 127.0.0.1:$port - press 连接 to connect."
cd "$work"
"${display[@]}" "$build/bin/korvantis"
