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

# The default screen is a television: most apps preinstalled on the partitions (some updated, one
# protected, one a device administrator, one removed for the user, some switched off), one launcher, and
# a few of the user's own. Where aapt built the small real APKs of the tests, the preinstalled apps are
# those files and the dumps name no app (as AOSP's), so the names come from the files.
apks="$build/fixtures/apks"
framework=/usr/share/android-framework-res/framework-res.apk
real=false
if [ -f "$apks/label-zh.apk" ] && [ -f "$framework" ]; then real=true; fi
# app PACKAGE LABEL FIXTURE|- MORE-MEMBERS
app() {
    local file=""
    if $real && [ "$3" != "-" ]; then file=', "apk_file": "'"$apks/$3"'"'; fi
    printf '{"package": "%s", "label": "%s"%s%s},\n' "$1" "$2" "$file" "${4:+, $4}"
}
{
    if $real; then
        printf '{"aosp_dumps": true, "framework_file": "%s", "apps": [\n' "$framework"
    else
        printf '{"apps": [\n'
    fi
    app android "Android 系统" - '"partition": "system"'
    app com.android.tv.launcher "桌面" label-leanback.apk '"partition": "system/priv", "home": true'
    app com.android.systemui "系统界面" - '"partition": "system/priv"'
    app com.android.tv.settings "设置" label-activity.apk '"partition": "system/priv"'
    app com.android.providers.settings "设置存储" - '"partition": "system/priv"'
    app com.android.packageinstaller "软件包安装程序" - '"partition": "system/priv"'
    app com.android.permissioncontroller "权限控制器" - '"partition": "system/priv"'
    if $real; then
        app com.kv.tv.movies "影视" label-relabel-a.apk '"partition": "product", "update_file": "'"$apks/label-relabel-b.apk"'"'
    else
        app com.kv.tv.movies "影视" - '"partition": "product", "update_file": true'
    fi
    app com.kv.tv.music "音乐" label-zh-only.apk '"partition": "product"'
    app com.kv.tv.weather "天气" label-default.apk '"partition": "system"'
    if $real; then
        app com.kv.tv.clock "时钟" label-split.apk '"partition": "system", "split_files": {"config.zh": "'"$apks/label-split.config.zh.apk"'"}'
    else
        app com.kv.tv.clock "时钟" - '"partition": "system"'
    fi
    app com.kv.tv.guard "安全中心" label-framework.apk '"partition": "vendor", "protection": "protected"'
    app com.kv.tv.mdm "设备管理" label-literal.apk '"partition": "system", "protection": "admin"'
    app com.kv.tv.kids "儿童模式" - '"partition": "system_ext", "protection": "restricted"'
    app com.kv.tv.appstore "应用市场" - '"partition": "system", "update_file": true'
    app com.kv.tv.screencast "无线投屏" - '"partition": "product", "enabled": "disabled-user"'
    app com.kv.tv.ads "广告服务" - '"partition": "vendor", "user_installed": false'
    app com.kv.tv.diagnostics "诊断" label-none.apk '"partition": "system", "enabled": "disabled"'
    app com.kv.tv.inputmethod "输入法" - '"partition": "system"'
    app com.example.browser "Browser" - '"apk_size": 1950000'
    app com.example.karaoke "K歌 (TV版)" - '"apk_size": 980000'
    printf '{"package": "com.example.videoplayer", "label": "视频", "apk_size": 1450000}\n]}\n'
} > "$work/screen.json"
screen=(--apps "$work/screen.json")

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
