#!/usr/bin/env bash
# Checks the Windows ZIP package of a mingw-w64 build (the `windows` preset): makes it with CPack, checks
# its name and exact contents, that every DLL its programs load is in it or comes with Windows, that the
# executable carries its resources, then unpacks it and starts it under Wine on a virtual X display with
# nothing else on its DLL path: its window must appear with the right title and size and with its
# Chinese text drawn, and it must exit with 0 when asked to close. One line per check; exits non-zero
# when any fails. The screenshot of the window is kept as BUILD_DIR/smoke.png.
#
#   scripts/check-windows-package.sh BUILD_DIR
#
# Wine runs in a fresh prefix under a temporary folder, or in $KORVANTIS_WINEPREFIX when it is set.
set -euo pipefail

title="Korvantis v1.0 -Velmora"
client_size=610x410

# shellcheck source=check-common.sh
. "$(dirname "$0")/check-common.sh"

# Wine's fonts and prefix and the X display are only set up for this part, which runs under xvfb-run:
#   check-windows-package.sh --smoke EXE SCREENSHOT
smoke() {
    local exe=$1 screenshot=$2
    # Started from a Linux shell the program would inherit Linux Qt settings (a test run's offscreen
    # platform, plugin paths) and Wine's DLL search path; the package has to do without all of them.
    unset WINEPATH QT_QPA_PLATFORM QT_PLUGIN_PATH QT_QPA_PLATFORM_PLUGIN_PATH QT_SCALE_FACTOR

    # Creating a prefix takes Wine about ten seconds; the program's first start would do it anyway.
    wine wineboot --init >/dev/null 2>&1 || true
    # Bounded: a server kept alive by another program of the prefix would hold it for good.
    timeout 60 wineserver --wait || true

    wine "$exe" >/dev/null 2>&1 &
    pid=$!
    # However this part ends, the program does not outlive it.
    trap '[ -n "$pid" ] && kill "$pid" 2>/dev/null; true' EXIT
    local id="" tree
    for _ in $(seq 60); do
        tree=$(xwininfo -root -tree)
        id=$(grep -F "\"$title\"" <<<"$tree" | awk '{print $1}' | head -n 1 || true)
        [ -n "$id" ] && break
        if ! kill -0 "$pid" 2>/dev/null; then
            wait "$pid" && status=0 || status=$?
            pid=""
            fatal "window: the program ended (exit code $status) before its window appeared"
        fi
        sleep 1
    done
    [ -n "$id" ] || fatal "window: no window titled \"$title\" within 60 s"
    ok "window: \"$title\" appeared"

    local info size x y
    info=$(xwininfo -id "$id")
    size="$(awk '/^ *Width:/ {print $2}' <<<"$info")x$(awk '/^ *Height:/ {print $2}' <<<"$info")"
    x=$(awk '/Absolute upper-left X:/ {print $4}' <<<"$info")
    y=$(awk '/Absolute upper-left Y:/ {print $4}' <<<"$info")
    if [ "$size" = "$client_size" ]; then
        ok "window: client area $size"
    else
        fail "window: client area $size, expected $client_size"
    fi

    # The disclaimer at the bottom right is the window's only red text, all Chinese. Drawn, its glyphs
    # are of many shapes; with no CJK font they would be missing or boxes all of one shape. The window
    # paints a moment after it maps, so a few tries.
    local verdict="" drawn=no
    for _ in 1 2 3 4 5; do
        sleep 1
        xwd -root -silent | convert xwd:- -crop "${size}+${x}+${y}" +repage "$screenshot"
        if verdict=$(convert "$screenshot" -strip -depth 8 ppm:- | cjk_text_check); then
            drawn=yes
            break
        fi
    done
    if [ "$drawn" = yes ]; then
        ok "chinese text: drawn, the red disclaimer has $verdict (screenshot $screenshot)"
    else
        fail "chinese text: not drawn, the red disclaimer has ${verdict:-nothing} (screenshot $screenshot)"
    fi

    # Closed as a user would close it: taskkill without /f sends the window WM_CLOSE.
    wine taskkill /im "$(basename "$exe")" >/dev/null 2>&1 || true
    local status=""
    for _ in $(seq 30); do
        if ! kill -0 "$pid" 2>/dev/null; then
            wait "$pid" && status=0 || status=$?
            pid=""
            break
        fi
        sleep 1
    done
    if [ -z "$status" ]; then
        fail "close: still running 30 s after WM_CLOSE"
    elif [ "$status" -eq 0 ]; then
        ok "close: exited with 0 on WM_CLOSE"
    else
        fail "close: exit code $status on WM_CLOSE"
    fi
    [ "$fails" -eq 0 ]
}

# Reads a binary PPM of the window; prints what it found and succeeds when the red text looks drawn.
cjk_text_check() {
    python3 -c '
import sys
data = sys.stdin.buffer.read()
fields, pos = [], 0
while len(fields) < 4:  # magic, width, height, maximum, between blanks and comments
    while data[pos:pos + 1].isspace() or data[pos:pos + 1] == b"#":
        if data[pos:pos + 1] == b"#":
            pos = data.index(b"\n", pos)
        pos += 1
    end = pos
    while not data[end:end + 1].isspace():
        end += 1
    fields.append(data[pos:end])
    pos = end
pos += 1
w, h = int(fields[1]), int(fields[2])
px = data[pos:]
def red(i):
    r, g, b = px[i], px[i + 1], px[i + 2]
    return r >= 150 and r - max(g, b) >= 80
ink = [[red(3 * (y * w + x)) for x in range(w)] for y in range(h)]
rows = [y for y in range(h) if any(ink[y])]
if len(rows) == 0:
    print("no red text in the window")
    sys.exit(1)
top, bottom = rows[0], rows[-1] + 1
# Glyphs, as runs of columns with ink, each taken as the shape of its ink.
shapes, start = [], None
for x in range(w + 1):
    has = x < w and any(ink[y][x] for y in range(top, bottom))
    if has and start is None:
        start = x
    elif not has and start is not None:
        shapes.append(tuple(tuple(ink[y][start:x]) for y in range(top, bottom)))
        start = None
distinct = len(set(shapes))
print("%d glyphs of %d shapes, %d px high" % (len(shapes), distinct, bottom - top))
if len(shapes) < 15 or distinct * 2 < len(shapes) or bottom - top < 8:
    sys.exit(1)
'
}

if [ "${1:-}" = "--smoke" ]; then
    smoke "$2" "$3"
    exit
fi

read_build_dir "$@"
self_dir=$(cd "$(dirname "$0")" && pwd)
self=$self_dir/$(basename "$0")
root=korvantis-$version-win64

tmp=$(mktemp -d "${TMPDIR:-/tmp}/korvantis-winpkg.XXXXXX")
export WINEPREFIX=${KORVANTIS_WINEPREFIX:-$tmp/wine-prefix}
cleanup() {
    # A prefix of its own has its Wine server stopped before it is removed; a given one is left alone.
    if [ -z "${KORVANTIS_WINEPREFIX:-}" ]; then
        wineserver --kill 2>/dev/null || true
    fi
    rm -rf "$tmp"
}
trap cleanup EXIT
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="

cmake --build "$build" --target korvantis_adb_exe >"$tmp/adb.log" 2>&1 || { cat "$tmp/adb.log"; fatal "build: adb.exe"; }
make_package ZIP zip "$root.zip"
zip=$build/package/$root.zip

expected=$(sort <<EOF
$root/adb.exe
$root/korvantis.exe
$root/licenses/Apache-2.0.txt
$root/licenses/BoringSSL-LICENSE.txt
$root/licenses/GCC-runtime-copyright.txt
$root/licenses/GPL-3.0.txt
$root/licenses/Korvantis-LICENSE.txt
$root/licenses/LGPL-3.0.txt
$root/licenses/Qt-NOTICE.txt
$root/licenses/adb-NOTICE.txt
$root/licenses/adb-copyright.txt
$root/licenses/brotli-copyright.txt
$root/licenses/lz4-copyright.txt
$root/licenses/mingw-w64-copyright.txt
$root/licenses/protobuf-copyright.txt
$root/licenses/zlib-copyright.txt
$root/licenses/zstd-copyright.txt
$root/Qt6Core.dll
$root/Qt6Gui.dll
$root/Qt6Network.dll
$root/Qt6Widgets.dll
$root/libgcc_s_seh-1.dll
$root/libstdc++-6.dll
$root/libwinpthread-1.dll
$root/platforms/qwindows.dll
$root/styles/qwindowsvistastyle.dll
$root/tls/qschannelbackend.dll
$root/translations/qtbase_zh_CN.qm
EOF
)
actual=$(unzip -Z1 "$zip" | { grep -v '/$' || true; } | sort)
if [ "$actual" = "$expected" ]; then
    ok "zip contents: the $(wc -l <<<"$expected") expected files, nothing else"
else
    fail "zip contents differ (- expected, + in the zip):"
    diff <(echo "$expected") <(echo "$actual") | grep '^[<>]' | sed 's/^</    -/; s/^>/    +/'
fi

unzip -q "$zip" -d "$tmp/unpacked"
app=$tmp/unpacked/$root

# Every DLL that a program or plugin of the package imports is in the package's folder or is part of
# Windows. The system list is what Qt and the mingw runtime use; a new name here is a new requirement.
system_dlls=" kernel32.dll user32.dll gdi32.dll advapi32.dll shell32.dll ole32.dll oleaut32.dll msvcrt.dll
 comdlg32.dll imm32.dll winmm.dll ws2_32.dll version.dll userenv.dll netapi32.dll mpr.dll authz.dll
 uxtheme.dll dwmapi.dll d3d9.dll d3d11.dll dxgi.dll dwrite.dll shcore.dll shlwapi.dll wtsapi32.dll
 dnsapi.dll iphlpapi.dll secur32.dll winhttp.dll crypt32.dll bcrypt.dll
 api-ms-win-core-synch-l1-2-0.dll api-ms-win-core-winrt-l1-1-0.dll api-ms-win-core-winrt-string-l1-1-0.dll "
system_dlls=" $(echo $system_dlls) "
bundled=" $(cd "$app" && ls -- *.dll | tr '[:upper:]' '[:lower:]' | tr '\n' ' ') "
unresolved=""
checked=0
while IFS= read -r pe; do
    checked=$((checked + 1))
    imports=$(x86_64-w64-mingw32-objdump -p "$pe" | sed -n 's/^\s*DLL Name: //p' | tr '[:upper:]' '[:lower:]')
    [ -n "$imports" ] || unresolved+=" ${pe#"$app"/}:(no import table read)"
    for dll in $imports; do
        case "$bundled$system_dlls" in
            *" $dll "*) ;;
            *) unresolved+=" ${pe#"$app"/}:$dll" ;;
        esac
    done
done < <(find "$app" -type f \( -name '*.exe' -o -name '*.dll' \) | sort)
if [ -z "$unresolved" ]; then
    ok "imports: the $checked programs and DLLs load only packaged or Windows system DLLs"
else
    fail "imports: not in the package nor a listed Windows DLL:$unresolved"
fi

# adb.exe: the one the build made (its origin says whether the ready one or one built from the sources),
# with the notices of the sources it was built from; and it runs under Wine as it is.
adb_origin=$(cat "$build/adb/adb.exe.origin" 2>/dev/null || echo "no $build/adb/adb.exe.origin")
if cmp -s "$app/adb.exe" "$build/adb/adb.exe"; then
    ok "adb.exe: the build's, $adb_origin"
else
    fail "adb.exe: not the build's $build/adb/adb.exe"
fi
check_licenses "$app/licenses" "$self_dir/.." windows
# The first Wine program of a fresh prefix creates it, which takes a while; the version needs no server.
adb_version=$(cd "$app" && timeout 120 wine adb.exe version 2>/dev/null | tr -d '\r') || true
if grep -qx "Android Debug Bridge version 1.0.41" <<<"$adb_version" && grep -qx "Version 34.0.5-debian" <<<"$adb_version" &&
   grep -qF "\\$root\\adb.exe" <<<"$(grep "^Installed as " <<<"$adb_version")"; then
    ok "adb.exe version: runs under Wine from the package's folder ($(head -n 2 <<<"$adb_version" | paste -sd ' '))"
else
    fail "adb.exe version: printed [${adb_version//$'\n'/ | }]"
fi

# Resource types in the executable: 3 icon images, 14 icon group, 16 version, 24 manifest.
types=$(x86_64-w64-mingw32-objdump -p "$app/korvantis.exe" | sed -n '/The .rsrc Resource Directory/,$p' |
        sed -n 's/^[0-9a-f]\{3\}   Entry: ID: 0x0*\([0-9a-f]*\),.*/\1/p' | tr '\n' ' ')
version_strings=$(strings -el "$app/korvantis.exe")
if [ "$types" = "3 e 10 18 " ] && grep -qx "$version" <<<"$version_strings" &&
   grep -qx "Velmora" <<<"$version_strings" && grep -q "PerMonitorV2" "$app/korvantis.exe"; then
    ok "resources: icon, version $version (Velmora), manifest (PerMonitorV2)"
else
    fail "resources: types [${types% }] (expected [3 e 10 18]), or version $version / Velmora / PerMonitorV2 missing"
fi

wine_fonts "$tmp/fonts"

xvfb-run -a -s "-screen 0 1280x800x24" bash "$self" --smoke "$app/korvantis.exe" "$build/smoke.png" || fails=$((fails + 1))

[ "$fails" -eq 0 ]
