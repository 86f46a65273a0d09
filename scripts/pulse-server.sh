#!/usr/bin/env bash
# Starts or stops the sound server of the live-audio tests: a PulseAudio server of their own, never
# the user's, with virtual devices only. A 4-channel null sink "bus" carries everything; "play"
# (bus channels 1-2) is where a test plays its signal, "in" (the bus monitor's channels 1-2) is the
# default recording device and "out" (bus channels 3-4) the default playback device. One recording
# of the bus monitor thus holds what the program records and what it plays, on one clock.
#   pulse-server.sh start BUILD_DIR   the socket is BUILD_DIR/pulse/native
#   pulse-server.sh ensure BUILD_DIR  starts it again if it has gone, keeping the old log
#   pulse-server.sh stop BUILD_DIR
# Starting it also tells the tests' Wine prefix to use PulseAudio only, so that a test never
# reaches a sound card of the machine.
set -euo pipefail
action="$1"
export KELVAN_BUILD_DIR="$(cd "$2" && pwd)"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
dir="$KELVAN_BUILD_DIR/pulse"
socket="$dir/native"

stop_server() {
    if [ -f "$dir/pid" ]; then
        local pid
        pid="$(cat "$dir/pid")"
        kill "$pid" 2>/dev/null || true
        for _ in $(seq 1 50); do
            kill -0 "$pid" 2>/dev/null || break
            sleep 0.1
        done
        rm -f "$dir/pid"
    fi
}

if [ "$action" = ensure ]; then
    # The tests share one server; one that died in an earlier test (PulseAudio has been seen to
    # abort on an assertion of its own under load) must not fail every test after it.
    if PULSE_SERVER="unix:$socket" pactl info >/dev/null 2>&1; then
        exit 0
    fi
    if [ ! -f "$dir/server.pa" ]; then
        echo "pulse-server: no test sound server was started; run through ctest" >&2
        exit 1
    fi
    kept="$KELVAN_BUILD_DIR/pulse-gone-$(date +%Y%m%d-%H%M%S).log"
    cp "$dir/pulse.log" "$kept" 2>/dev/null || true
    echo "pulse-server: the tests' sound server had gone (its log: $kept); starting it again" >&2
    action=start
fi

case "$action" in
start)
    if ! command -v pulseaudio >/dev/null || ! command -v pactl >/dev/null; then
        echo "pulse-server: the live tests need the PulseAudio server and its tools" \
            "(packages pulseaudio and pulseaudio-utils; scripts/setup.sh installs them except" \
            "beside PipeWire's own pulse server)" >&2
        exit 1
    fi
    if [ "${#socket}" -gt 100 ]; then
        echo "pulse-server: the build folder's path is too long for a socket ($socket)" >&2
        exit 1
    fi
    stop_server
    rm -rf "$dir"
    mkdir -p "$dir/home" "$dir/runtime"
    chmod 700 "$dir/runtime"
    cat >"$dir/server.pa" <<PA
load-module module-native-protocol-unix socket=$socket auth-anonymous=1
load-module module-null-sink sink_name=bus channels=4 channel_map=front-left,front-right,rear-left,rear-right format=s16le rate=44100 sink_properties=device.description=Bus
load-module module-remap-sink sink_name=play master=bus channels=2 master_channel_map=front-left,front-right channel_map=front-left,front-right remix=no sink_properties=device.description=Test-signal
load-module module-remap-sink sink_name=out master=bus channels=2 master_channel_map=rear-left,rear-right channel_map=front-left,front-right remix=no sink_properties=device.description=Program-output
load-module module-remap-source source_name=in master=bus.monitor channels=2 master_channel_map=front-left,front-right channel_map=front-left,front-right remix=no source_properties=device.description=Program-input
set-default-sink out
set-default-source in
PA
    HOME="$dir/home" XDG_RUNTIME_DIR="$dir/runtime" setsid pulseaudio -n --daemonize=no \
        --exit-idle-time=-1 --use-pid-file=no --disallow-exit -F "$dir/server.pa" \
        --log-target="file:$dir/pulse.log" </dev/null >/dev/null 2>&1 &
    echo $! >"$dir/pid"
    up=0
    for _ in $(seq 1 100); do
        if [ -S "$socket" ] && PULSE_SERVER="unix:$socket" pactl info >/dev/null 2>&1; then
            up=1
            break
        fi
        sleep 0.1
    done
    if [ "$up" -ne 1 ]; then
        echo "pulse-server: the server did not start (see $dir/pulse.log)" >&2
        stop_server
        exit 1
    fi
    # shellcheck source=wine-env.sh
    source "$here/wine-env.sh"
    if [ -f "$KELVAN_BUILD_DIR/wine-session.env" ]; then
        # shellcheck disable=SC1091
        source "$KELVAN_BUILD_DIR/wine-session.env"
    fi
    kelvan_ensure_prefix
    wine reg add 'HKCU\Software\Wine\Drivers' /v Audio /t REG_SZ /d pulse /f \
        </dev/null >"$dir/wine-reg.log" 2>&1
    ;;
stop)
    stop_server
    ;;
*)
    echo "usage: pulse-server.sh start|ensure|stop BUILD_DIR" >&2
    exit 2
    ;;
esac
