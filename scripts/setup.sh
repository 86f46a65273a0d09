#!/usr/bin/env bash
# Installs what a fresh Debian 12 machine lacks to cross-build Kelvan Engine for 32-bit Windows
# and run it, with its tests, under Wine on a virtual display. Safe to run again: it only acts on
# what is missing, and says nothing when everything is present.
set -euo pipefail

packages=(
    g++-mingw-w64-i686-posix
    mingw-w64-i686-dev
    binutils-mingw-w64-i686
    cmake
    ninja-build
    doctest-dev
    wine
    wine32:i386
    fonts-wine
    locales
    xvfb
    xauth
)

missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}\n' "$p" 2>/dev/null | grep -q '^install ok installed$'; then
        missing+=("$p")
    fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then
    sudo_cmd=(sudo)
fi

echo "setup: installing ${missing[*]}"
if ! dpkg --print-foreign-architectures | grep -qx i386; then
    "${sudo_cmd[@]}" dpkg --add-architecture i386
fi
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -qq
"${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
echo "setup: done"
