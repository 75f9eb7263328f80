#!/usr/bin/env bash
# Checks the Debian package of a Linux build: makes it with CPack, checks its name, its control fields
# (the Qt libraries, the platform plugin, the translations and adb among its dependencies) and its exact
# contents (the program, its .desktop entry, its icon and its licences: its own, and Qt's LGPL-3.0 with the
# version and where its source is), then unpacks it into a throw-away root and
# starts the program from there on Qt's offscreen platform: it must still be running after 2 s. One line
# per check; exits non-zero when any fails.
#
#   scripts/check-deb-package.sh BUILD_DIR
set -euo pipefail

# shellcheck source=check-common.sh
. "$(dirname "$0")/check-common.sh"

read_build_dir "$@"
arch=$(dpkg --print-architecture)
name=korvantis_${version}_$arch.deb

tmp=$(mktemp -d "${TMPDIR:-/tmp}/korvantis-deb.XXXXXX")
pid=""
cleanup() {
    [ -n "$pid" ] && kill "$pid" 2>/dev/null || true
    rm -rf "$tmp"
}
trap cleanup EXIT

make_package DEB deb "$name"
deb=$build/package/$name

field() { dpkg-deb --field "$deb" "$1"; }
depends=$(field Depends)
missing=""
for dep in libqt6core6 libqt6gui6 libqt6widgets6 libqt6network6 qt6-qpa-plugins qt6-translations-l10n adb; do
    # A dependency is a comma-separated item that starts with the package's name.
    grep -Eq "(^|, )$dep( |,|$)" <<<"$depends" || missing+=" $dep"
done
if [ -z "$missing" ]; then
    ok "deb depends: Qt 6 libraries, qt6-qpa-plugins, qt6-translations-l10n, adb"
else
    fail "deb depends: lacks$missing (Depends: $depends)"
fi
if [ "$(field Package)" = korvantis ] && [ "$(field Version)" = "$version" ] && [ "$(field Architecture)" = "$arch" ] &&
   [ "$(field Maintainer)" = Velmora ] && [ "$(field Section)" = utils ]; then
    ok "deb fields: korvantis $version $arch, maintainer Velmora, section utils"
else
    fail "deb fields: $(dpkg-deb --field "$deb" Package Version Architecture Maintainer Section | tr '\n' ' ')"
fi

expected=$(sort <<EOF
./usr/
./usr/bin/
./usr/bin/korvantis
./usr/share/
./usr/share/applications/
./usr/share/applications/korvantis.desktop
./usr/share/doc/
./usr/share/doc/korvantis/
./usr/share/doc/korvantis/GPL-3.0.txt
./usr/share/doc/korvantis/LGPL-3.0.txt
./usr/share/doc/korvantis/Qt-NOTICE.txt
./usr/share/doc/korvantis/copyright
./usr/share/icons/
./usr/share/icons/hicolor/
./usr/share/icons/hicolor/256x256/
./usr/share/icons/hicolor/256x256/apps/
./usr/share/icons/hicolor/256x256/apps/korvantis.png
EOF
)
actual=$(dpkg-deb --contents "$deb" | awk '{print $6}' | sort)
if [ "$actual" = "$expected" ]; then
    ok "deb contents: the program, its .desktop entry, its icon and its licences, nothing else"
else
    fail "deb contents differ (- expected, + in the package):"
    diff <(echo "$expected") <(echo "$actual") | grep '^[<>]' | sed 's/^</    -/; s/^>/    +/'
fi

root=$tmp/root
dpkg-deb --extract "$deb" "$root"
check_licenses "$root/usr/share/doc/korvantis" "$(cd "$(dirname "$0")/.." && pwd)" deb
desktop=$root/usr/share/applications/korvantis.desktop
icon=$root/usr/share/icons/hicolor/256x256/apps/korvantis.png
problems=$(desktop-file-validate "$desktop" 2>&1 || true)
if [ -z "$problems" ] && grep -qx "Exec=korvantis" "$desktop" && grep -qx "Icon=korvantis" "$desktop"; then
    ok "desktop entry: valid, runs korvantis with the korvantis icon"
else
    fail "desktop entry: ${problems:-Exec= or Icon= is not korvantis}"
fi
# A PNG's width and height are the big-endian words at bytes 16 and 20.
if [ "$(head -c 8 "$icon" | od -An -tx1 | tr -d ' ')" = 89504e470d0a1a0a ] &&
   [ "$(od -An -tu1 -j16 -N8 "$icon" | tr -s ' ')" = " 0 0 1 0 0 0 1 0" ]; then
    ok "icon: a 256x256 PNG"
else
    fail "icon: not a 256x256 PNG"
fi

unresolved=$(ldd "$root/usr/bin/korvantis" | grep "not found" || true)
if [ -z "$unresolved" ]; then
    ok "libraries: every library of the program is found"
else
    fail "libraries: $(echo $unresolved)"
fi

# Started as installed, on a home of its own (it keeps its settings there) and with no Qt settings of
# the calling shell but the offscreen platform.
mkdir -p "$tmp/home"
env -u QT_PLUGIN_PATH -u QT_QPA_PLATFORM_PLUGIN_PATH HOME="$tmp/home" XDG_CONFIG_HOME="$tmp/home/.config" \
    QT_QPA_PLATFORM=offscreen "$root/usr/bin/korvantis" >"$tmp/run.log" 2>&1 &
pid=$!
sleep 2
if kill -0 "$pid" 2>/dev/null; then
    kill "$pid"
    wait "$pid" 2>/dev/null || true
    pid=""
    ok "run: the installed program is still running after 2 s"
else
    wait "$pid" && status=0 || status=$?
    pid=""
    fail "run: the installed program ended within 2 s (exit code $status): $(head -c 500 "$tmp/run.log")"
fi

[ "$fails" -eq 0 ]
