#!/usr/bin/env bash
# Installs the Debian 12 packages that building, running and testing need; does nothing when they are
# all present. Non-interactive; needs root (or sudo) only when something is missing.
set -euo pipefail

packages=(
    cmake ninja-build g++ pkg-config
    qt6-base-dev qt6-base-dev-tools qt6-translations-l10n libgl-dev
    libzip-dev
    adb
    xvfb xauth fonts-noto-cjk fonts-noto-color-emoji
    openssl
    # The package checks: cpack's DEB dependency scan, the .desktop validator, unpacking and reading the
    # Windows ZIP, running it under Wine and looking at its window.
    dpkg-dev desktop-file-utils unzip binutils-mingw-w64-x86-64 wine x11-utils x11-apps imagemagick python3
)

missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$p")
    fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
echo "Installing: ${missing[*]}"
$sudo env DEBIAN_FRONTEND=noninteractive apt-get update -qq
$sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
