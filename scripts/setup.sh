#!/usr/bin/env bash
# Installs what a fresh Debian 12 machine lacks to cross-build Kelvan Engine for 32-bit Windows
# and run it, with its tests, under Wine on a virtual display. Safe to run again: it only acts on
# what is missing, and says nothing when everything is present.
#   setup.sh [--test-servers]
#   --test-servers           also the sound servers the live tests start privately: PipeWire,
#                            WirePlumber, PipeWire's pulse server and its JACK library, and
#                            jackd (scripts/test.sh and scripts/bench.sh ask for them;
#                            scripts/run.sh does not)
#   KELVAN_APT_LOCK_TIMEOUT  seconds to wait for another apt or dpkg to finish (default 600)
set -euo pipefail
test_servers=0
for argument in "$@"; do
    case "$argument" in
    --test-servers) test_servers=1 ;;
    *)
        echo "usage: setup.sh [--test-servers]" >&2
        exit 2
        ;;
    esac
done

packages=(
    g++-mingw-w64-i686-posix
    mingw-w64-i686-dev
    binutils-mingw-w64-i686
    binutils-mingw-w64-x86-64
    cmake
    ninja-build
    doctest-dev
    wine
    wine32:i386
    fonts-wine
    locales
    xvfb
    xauth
    pulseaudio-utils
    python3
    # The run command converts the audio files the demo driver does not play (FLAC, Ogg Vorbis,
    # MP3, AIFF, WAV of other depths) with sox, and writes FLAC outputs with it.
    sox
    libsox-fmt-base
    libsox-fmt-mp3
    libpulse0:i386
    # The JACK driver is a Wine-native library: Wine's compiler and 32-bit development files, the
    # 32-bit C and C++ libraries, and the 32-bit JACK library to link with (jackd's; PipeWire's
    # takes its place at run time where PipeWire serves JACK).
    wine64-tools
    libwine-dev:i386
    gcc-multilib
    g++-multilib
    libjack-jackd2-dev:i386
)
# Where PipeWire is the machine's sound server, its JACK library for 32-bit programs, so that the
# driver reaches it. Its package installs the library in a folder of its own and changes nothing
# for other programs (pw-jack, or LD_LIBRARY_PATH, chooses it).
if dpkg-query -W -f='${Status}\n' pipewire 2>/dev/null | grep -q '^install ok installed$'; then
    packages+=(pipewire-jack:i386)
fi
# The live tests start a PulseAudio server of their own. Beside PipeWire's pulse server the
# PulseAudio daemon is left out: installed, it would compete with PipeWire for the user's session.
# PipeWire's pulse server counts as the machine's own only where its user unit is enabled (the
# test servers' set-up below leaves it disabled).
if ! dpkg-query -W -f='${Status}\n' pipewire-pulse 2>/dev/null | grep -q '^install ok installed$' ||
    [ ! -e /etc/systemd/user/sockets.target.wants/pipewire-pulse.socket ]; then
    packages+=(pulseaudio)
fi
# Debian's packages of these enable their user units for every user at the next login, which
# would put PipeWire in the place of a PulseAudio desktop's server: the ones installed here have
# their units disabled right after, so the machine's own sound server stays as it was.
declare -A server_units=(
    [pipewire]="pipewire.socket pipewire.service"
    [wireplumber]="wireplumber.service"
    [pipewire-pulse]="pipewire-pulse.socket pipewire-pulse.service"
)
if [ "$test_servers" -eq 1 ]; then
    # jackd (its dummy backend needs no sound card) and PipeWire's JACK library for the JACK
    # driver's tests.
    packages+=(pipewire wireplumber pipewire-pulse jackd2 pipewire-jack:i386)
fi

missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}\n' "$p" 2>/dev/null | grep -q '^install ok installed$'; then
        missing+=("$p")
    fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

add_i386=0
if ! dpkg --print-foreign-architectures | grep -qx i386; then
    add_i386=1
fi
lock_timeout="${KELVAN_APT_LOCK_TIMEOUT:-600}"
if ! [[ "$lock_timeout" =~ ^[0-9]+$ ]]; then
    echo "setup: KELVAN_APT_LOCK_TIMEOUT must be a whole number of seconds, not '$lock_timeout'" >&2
    exit 2
fi

echo "setup: missing packages: ${missing[*]}"
as_root=()
if [ "$(id -u)" -ne 0 ]; then
    if ! command -v sudo >/dev/null 2>&1; then
        commands="apt-get update && apt-get install -y --no-install-recommends ${missing[*]}"
        if [ "$add_i386" -eq 1 ]; then
            commands="dpkg --add-architecture i386 && $commands"
        fi
        echo "setup: this user is not root and there is no sudo; run this as root, then again:" >&2
        echo "    $commands" >&2
        exit 1
    fi
    as_root=(sudo)
fi

log="$(mktemp "${TMPDIR:-/tmp}/kelvan-setup.XXXXXX")"
fail() {
    echo "setup: $1; the last lines of $log:" >&2
    tail -n 15 "$log" >&2
    exit 1
}
# Waits for the lock that another apt or dpkg (often the automatic updates of a fresh machine)
# holds.
apt_get() {
    "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive \
        apt-get -o DPkg::Lock::Timeout="$lock_timeout" "$@"
}

if [ "$add_i386" -eq 1 ]; then
    echo "setup: adding the i386 architecture"
    "${as_root[@]}" dpkg --add-architecture i386 >>"$log" 2>&1 ||
        fail "dpkg --add-architecture i386 failed"
fi

# The list update takes a lock of its own that the lock timeout does not cover.
echo "setup: updating the package lists"
deadline=$((SECONDS + lock_timeout))
told=0
until apt_get update -q >>"$log" 2>&1; do
    if ! tail -n 5 "$log" | grep -q 'Could not get lock' || [ "$SECONDS" -ge "$deadline" ]; then
        fail "apt-get update failed"
    fi
    if [ "$told" -eq 0 ]; then
        echo "setup: waiting for another apt or dpkg to finish (up to $lock_timeout s)"
        told=1
    fi
    sleep 5
done

# apt reports its progress among its output when asked to (status lines "dlstatus:..." while it
# downloads, "pmstatus:PACKAGE:PERCENT:ACTION" while it installs); the rest goes to the log. On a
# terminal one line is updated; elsewhere a line is printed at every tenth.
show_progress() {
    local line kind package percent action stage last=""
    while IFS= read -r line; do
        case "$line" in
        dlstatus:*) stage="downloading" ;;
        pmstatus:*) stage="installing" ;;
        *)
            echo "$line" >>"$log"
            if [ "$told" -eq 0 ] && [[ "$line" == *"Waiting for cache lock"* ]]; then
                echo "setup: waiting for another apt or dpkg to finish (up to $lock_timeout s)"
                told=1
            fi
            continue
            ;;
        esac
        IFS=: read -r kind package percent action <<<"$line"
        percent="${percent%%.*}"
        if [ -t 1 ]; then
            printf '\rsetup: %s %3s%% %-50.50s' "$stage" "$percent" "$action"
        elif [ "$stage $((percent / 10))" != "$last" ]; then
            echo "setup: $stage $percent% ($action)"
            last="$stage $((percent / 10))"
        fi
    done
    if [ -t 1 ]; then
        echo
    fi
}

echo "setup: installing (about a minute on a fresh machine)"
if ! apt_get install -y -q --no-install-recommends -o APT::Status-Fd=1 "${missing[@]}" 2>&1 |
    show_progress; then
    fail "apt-get install failed"
fi
for p in "${missing[@]}"; do
    if ! dpkg-query -W -f='${Status}\n' "$p" 2>/dev/null | grep -q '^install ok installed$'; then
        fail "$p is still not installed"
    fi
done
# Only the units of the packages this run installed: one that was there before may be part of
# the machine's own sound, and stays as it is.
units=()
for p in "${missing[@]}"; do
    if [ -n "${server_units[$p]:-}" ]; then
        read -ra more <<<"${server_units[$p]}"
        units+=("${more[@]}")
    fi
done
if [ ${#units[@]} -gt 0 ]; then
    echo "setup: leaving the user units of PipeWire's packages disabled (${units[*]}); the live" \
        "tests start their own servers"
    if command -v systemctl >/dev/null 2>&1; then
        "${as_root[@]}" systemctl --global disable "${units[@]}" >>"$log" 2>&1 ||
            fail "systemctl --global disable ${units[*]} failed"
    else
        for unit in "${units[@]}"; do
            "${as_root[@]}" find /etc/systemd/user -name "$unit" -type l -delete
        done
    fi
fi
rm -f "$log"
echo "setup: done"
