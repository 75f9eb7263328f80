#!/usr/bin/env bash
# Installs the Debian 12 packages that building, running and testing need; does nothing when they are
# all present. Non-interactive; needs root (or sudo) only when something is missing.
#   install-deps.sh            the Linux build, its tests and the Debian package
#   install-deps.sh --windows  also the Windows cross build and Wine, with a Chinese locale for Wine
#   install-deps.sh --clang    also clang, for the sanitizer build
#   install-deps.sh --fuzz     also clang and libFuzzer's run-time library
# Options may be combined.
set -euo pipefail

windows=""
extra=()
for option in "$@"; do
    case $option in
        --windows) windows=yes ;;
        --clang) extra+=(clang) ;;
        # libFuzzer's run-time library comes in a package of its own.
        --fuzz) extra+=(clang libclang-rt-14-dev) ;;
        *) echo "install-deps.sh: unknown option $option" >&2; exit 2 ;;
    esac
done

packages=(
    cmake ninja-build g++ pkg-config
    qt6-base-dev qt6-base-dev-tools qt6-translations-l10n libgl-dev
    libzip-dev zlib1g-dev libssl-dev
    # Real APKs for the name reader's fixtures, and the screen's own framework table.
    aapt zipalign android-framework-res
    # The screen's shell, for the tests of the scripts that the tool runs there.
    mksh
    adb patchelf
    xvfb xauth fonts-noto-cjk fonts-noto-color-emoji
    openssl
    # The package check: cpack's DEB dependency scan, the .desktop validator.
    dpkg-dev desktop-file-utils
    # The window seen through the accessibility bus.
    dbus dbus-x11 at-spi2-core python3-pyatspi gir1.2-atspi-2.0
)
packages+=("${extra[@]}")
if [ -n "$windows" ]; then
    # The cross compiler (posix threads, which Qt needs), Wine to run the tests and the ZIP, reading and
    # looking at the ZIP's program and window, and the locale from which Wine takes code page 936.
    packages+=(g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 libz-mingw-w64-dev wine wine64 xz-utils
               unzip x11-utils x11-apps imagemagick python3 locales)
fi

sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"

chinese_locale() {
    [ -n "$windows" ] || return 0
    locale -a 2>/dev/null | grep -qix 'zh_CN.utf8' && return 0
    echo "Generating the zh_CN.UTF-8 locale"
    $sudo sed -i 's/^# *zh_CN.UTF-8 UTF-8/zh_CN.UTF-8 UTF-8/' /etc/locale.gen
    grep -q '^zh_CN.UTF-8 UTF-8' /etc/locale.gen || echo 'zh_CN.UTF-8 UTF-8' | $sudo tee -a /etc/locale.gen >/dev/null
    $sudo locale-gen >/dev/null
}

missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$p")
    fi
done
if [ ${#missing[@]} -eq 0 ]; then
    chinese_locale
    exit 0
fi

echo "Installing: ${missing[*]}"
$sudo env DEBIAN_FRONTEND=noninteractive apt-get update -qq
$sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
chinese_locale
