#!/bin/bash
# Prints the real adb client's stdout, stderr and exit status for the package manager's commands on a
# television (preinstalled, updated, protected, removed and switched-off apps, a launcher), in an order in
# which each sees what the one before left. Usage: [ADB=path/to/adb] capture_packages.sh SIM [SIM OPTION...]
SIM=$1
shift
TV=$(mktemp)
cat > "$TV" <<'JSON'
{"apps": [
    {"package": "com.android.tv.launcher", "label": "桌面", "partition": "system/priv", "home": true},
    {"package": "com.sim.tv.video", "label": "视频", "partition": "product", "update_file": true},
    {"package": "com.sim.tv.weather", "label": "天气", "partition": "system"},
    {"package": "com.sim.tv.guard", "partition": "vendor", "protection": "protected"},
    {"package": "com.sim.tv.mdm", "partition": "system", "protection": "admin"},
    {"package": "com.sim.tv.kids", "partition": "system_ext", "protection": "restricted"},
    {"package": "com.sim.tv.removed", "partition": "system", "user_installed": false},
    {"package": "com.sim.tv.off", "partition": "system", "enabled": "disabled"},
    {"package": "com.example.own", "label": "Own"}
]}
JSON
source "$(dirname "$0")/sim_env.sh" --apps "$TV"
S=(-s "$SERIAL")
show adb connect "$SERIAL"
L='pm list packages; echo @@system@@; pm list packages -s -u 2>/dev/null; echo @@disabled@@; pm list packages -d 2>/dev/null; echo @@all@@; pm list packages -u 2>/dev/null'
show adb "${S[@]}" shell "$L"
show adb "${S[@]}" shell "cmd package resolve-activity --brief -a android.intent.action.MAIN -c android.intent.category.HOME 2>/dev/null; echo @@ime@@; settings get secure default_input_method 2>/dev/null"
show adb "${S[@]}" shell pm list packages -f -u
show adb "${S[@]}" uninstall com.sim.tv.weather
show adb "${S[@]}" shell pm uninstall -k --user 0 com.sim.tv.weather
show adb "${S[@]}" shell pm uninstall -k --user 0 com.sim.tv.weather
show adb "${S[@]}" shell pm path com.sim.tv.weather
show adb "${S[@]}" shell cmd package install-existing com.sim.tv.weather
show adb "${S[@]}" shell cmd package install-existing com.example.nope
show adb "${S[@]}" shell pm path com.sim.tv.video
show adb "${S[@]}" uninstall com.sim.tv.video
show adb "${S[@]}" shell pm path com.sim.tv.video
show adb "${S[@]}" shell pm uninstall -k --user 0 com.sim.tv.guard
show adb "${S[@]}" shell pm uninstall -k --user 0 com.sim.tv.mdm
show adb "${S[@]}" shell pm uninstall -k --user 0 com.sim.tv.kids
show adb "${S[@]}" shell pm uninstall -k --user 0 com.example.nope
show adb "${S[@]}" uninstall com.example.own
show adb "${S[@]}" shell pm disable-user --user 0 com.sim.tv.weather
show adb "${S[@]}" shell pm disable-user --user 0 com.sim.tv.guard
show adb "${S[@]}" shell pm enable com.sim.tv.weather
show adb "${S[@]}" shell pm enable com.sim.tv.off
show adb "${S[@]}" shell pm enable com.example.nope
show adb "${S[@]}" shell "$L"
rm -f "$TV"
