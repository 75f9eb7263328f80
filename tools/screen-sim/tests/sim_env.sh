# Sourced by the scripts here: starts the simulator on a free port and a private adb server, and stops both
# on exit. Needs SIM (the simulator binary); ADB may name the client (default: adb on PATH). Sets SERIAL,
# WORK and the adb environment; `adb` runs the chosen client; `show CMD…` prints one command's outputs.
set -u
ADB=${ADB:-$(command -v adb)}
adb() { "$ADB" "$@"; }
WORK=$(mktemp -d)
export HOME="$WORK/home" ADB_EMU=0
mkdir -p "$HOME"
free_port() {
    python3 -c 'import socket
while True:
    s = socket.socket(); s.bind(("127.0.0.1", 0)); p = s.getsockname()[1]; s.close()
    if not 5555 <= p <= 5585: print(p); break'
}
export ANDROID_ADB_SERVER_PORT=$(free_port)
"$SIM" --listen 127.0.0.1:0 "$@" > "$WORK/sim.out" 2> "$WORK/sim.err" &
SIM_PID=$!
cleanup() {
    adb kill-server > /dev/null 2>&1
    kill "$SIM_PID" 2> /dev/null
    wait "$SIM_PID" 2> /dev/null
    rm -rf "$WORK"
}
trap cleanup EXIT
for _ in $(seq 50); do grep -q '^listening on' "$WORK/sim.out" && break; sleep 0.1; done
SERIAL=$(sed -n 's/^listening on //p' "$WORK/sim.out")
[ -n "$SERIAL" ] || { echo "simulator did not start" >&2; exit 1; }
adb start-server > /dev/null 2>&1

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
