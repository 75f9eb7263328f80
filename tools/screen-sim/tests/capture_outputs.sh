#!/bin/bash
# Prints the real adb client's stdout, stderr and exit status for each command the application issues,
# run against the simulator. Usage: [ADB=path/to/adb] capture_outputs.sh path/to/korvantis-screen-sim [SIM OPTION...]
SIM=$1
shift
source "$(dirname "$0")/sim_env.sh"
# Prints one command's outputs as Markdown, with the serial and the working folder replaced by $S and /tmp/w.
show() {
    local rc
    "$@" > "$WORK/o" 2> "$WORK/e"
    rc=$?
    local hide="s|$WORK|/tmp/w|g; s|$SERIAL|\$S|g"
    printf '`%s` (rc %s)\n\n' "$(printf '%q ' "$@" | sed "$hide; s/ $//; s/\\\$S/\$S/g")" "$rc"
    for stream in o e; do
        [ "$stream" = o ] && name=stdout || name=stderr
        if [ -s "$WORK/$stream" ]; then
            printf '%s:\n```\n' "$name"; sed "$hide" "$WORK/$stream"; printf '```\n'
        else
            printf '%s: empty\n' "$name"
        fi
        echo
    done
}
S=(-s "$SERIAL")
show adb connect "$SERIAL"
show adb connect "$SERIAL"
show adb "${S[@]}" shell pm list packages
show adb "${S[@]}" shell dumpsys package com.example.karaoke
show adb "${S[@]}" shell dumpsys package com.sim.tv.service.core
show adb "${S[@]}" shell dumpsys package com.example.nope
show adb "${S[@]}" shell pm path com.example.videoplayer
show adb "${S[@]}" shell pm path com.example.gamehub
show adb "${S[@]}" shell pm path com.example.nope
printf 'hello\n' > "$WORK/a b 视频.txt"
show adb "${S[@]}" push "$WORK/a b 视频.txt" /sdcard/
show adb "${S[@]}" push "$WORK/a b 视频.txt" /system/
show adb "${S[@]}" pull "/sdcard/a b 视频.txt" "$WORK/back.txt"
show adb "${S[@]}" pull /data/app/com.example.translator-1/base.apk "$WORK/com.example.translator.apk"
show adb "${S[@]}" pull /sdcard/nope.apk "$WORK/nope.apk"
show adb "${S[@]}" pull "$(printf '/data/app/com.example.gamehub-1/base.apk\n/data/app/com.example.gamehub-1/split_config.zh.apk')" "$WORK/g.apk"
"$SIM" --make-apk com.test.fresh "$WORK/fresh.apk" --label "新应用"
show adb "${S[@]}" install -r "$WORK/fresh.apk"
printf 'not an apk\n' > "$WORK/bad.apk"
show adb "${S[@]}" install -r "$WORK/bad.apk"
show adb "${S[@]}" install --no-streaming -r "$WORK/fresh.apk"
show adb "${S[@]}" uninstall com.example.news
show adb "${S[@]}" uninstall com.sim.tv.launcher
show adb "${S[@]}" uninstall com.example.nope
show adb "${S[@]}" shell frobnicate
show adb "${S[@]}" shell -x pm path com.example.nope
show adb disconnect "$SERIAL"
show adb connect 127.0.0.1:1
