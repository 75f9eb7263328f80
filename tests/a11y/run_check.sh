#!/bin/sh
# Runs check_accessibility.py on a virtual X display, in a D-Bus session of its own with the
# accessibility bus.
#   run_check.sh PROGRAM FAKE_ADB
set -eu
here=$(cd "$(dirname "$0")" && pwd)
exec dbus-run-session -- xvfb-run -a -s "-screen 0 1280x800x24" sh -c '
    /usr/libexec/at-spi-bus-launcher --launch-immediately &
    launcher=$!
    sleep 1
    status=0
    /usr/bin/python3 "$0" "$1" "$2" || status=$?
    kill $launcher 2>/dev/null || true
    exit $status
' "$here/check_accessibility.py" "$1" "$2"
