#!/bin/bash
# Prints the real adb client's stdout, stderr and exit status for each command the application issues,
# run against the simulator. Usage: [ADB=path/to/adb] capture_outputs.sh path/to/korvantis-screen-sim [SIM OPTION...]
SIM=$1
shift
source "$(dirname "$0")/sim_env.sh"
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
