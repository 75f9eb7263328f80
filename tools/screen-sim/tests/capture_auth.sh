#!/bin/bash
# Captures what a real adb client prints while the simulated screen asks for permission (--auth), one file
# per state under OUTDIR, each holding the exit status and the exact bytes of stdout and stderr:
#   exit N\nstdout LEN\n<LEN bytes>\nstderr LEN\n<LEN bytes>\n
# The screen listens on 127.0.0.1:47301, so the texts name that serial.
# Usage: [ADB=path/to/adb] capture_auth.sh path/to/korvantis-screen-sim OUTDIR [KEYDIR]
# With KEYDIR, the client's fresh adbkey and adbkey.pub are copied there.
set -u
SIM=$1
OUT=$2
KEYS=${3:-}
PORT=47301
# A path: sim_env.sh's adb function calls $ADB, which must not be the function's own name.
ADB=$(command -v "${ADB:-adb}")
mkdir -p "$OUT"

# Runs one client command and writes its outputs as OUT/NAME.
capture() {
    local name=$1 rc
    shift
    adb "$@" > "$WORK/o" 2> "$WORK/e"
    rc=$?
    {
        printf 'exit %s\nstdout %s\n' "$rc" "$(stat -c %s "$WORK/o")"
        cat "$WORK/o"
        printf '\nstderr %s\n' "$(stat -c %s "$WORK/e")"
        cat "$WORK/e"
        printf '\n'
    } > "$OUT/$name"
}

# One screen and one adb server per mode; the server's first start is not part of any capture.
with_screen() {
    (
        source "$(dirname "$0")/sim_env.sh" --listen "127.0.0.1:$PORT" --auth "$1"
        S=(-s "$SERIAL")
        shift
        "$@"
    )
}

accepting() {
    [ -n "$KEYS" ] && mkdir -p "$KEYS" && cp "$HOME/.android/adbkey" "$HOME/.android/adbkey.pub" "$KEYS/"
    capture connect-while-prompt connect "$SERIAL"
    capture devices-while-prompt devices
    capture get-state-while-prompt "${S[@]}" get-state
    capture shell-while-prompt "${S[@]}" shell echo hi
    capture connect-again-while-prompt connect "$SERIAL"
    sleep 8
    capture get-state-after-accept "${S[@]}" get-state
    capture devices-after-accept devices
    capture shell-after-accept "${S[@]}" shell echo hi
    capture connect-after-accept connect "$SERIAL"
}

denying() {
    capture connect-denied connect "$SERIAL"
    sleep 2
    capture devices-after-deny devices
    capture get-state-after-deny "${S[@]}" get-state
    capture shell-after-deny "${S[@]}" shell echo hi
    capture connect-after-deny connect "$SERIAL"
}

silent() {
    capture connect-silent connect "$SERIAL"
    sleep 60
    capture devices-silent-60s devices
    capture get-state-silent-60s "${S[@]}" get-state
    capture shell-silent-60s "${S[@]}" shell echo hi
    capture connect-silent-60s connect "$SERIAL"
}

with_screen accept-after:6000 accepting
with_screen deny-after:500 denying
with_screen silent silent
