#!/usr/bin/env bash
# Starts or stops a sound server of the live-audio tests, never the user's, with virtual devices
# only: a PulseAudio server of their own, or a PipeWire graph of their own with PipeWire's pulse
# server (the program reaches both through PulseAudio's protocol). A 4-channel null sink "bus"
# carries everything; "play" (bus channels 1-2) is where a test plays its signal, "in" (the bus
# monitor's channels 1-2) is the default recording device and "out" (bus channels 3-4) the default
# playback device. One recording of the bus monitor thus holds what the program records and what
# it plays, on one clock.
#   pulse-server.sh start BUILD_DIR [KIND]   KIND: pulseaudio (the default) or pipewire; the
#                                            socket is BUILD_DIR/pulse/native or
#                                            BUILD_DIR/pipewire/native
#   pulse-server.sh ensure BUILD_DIR [KIND]  starts it again if it has gone, keeping the old log
#   pulse-server.sh stop BUILD_DIR [KIND]
#   pulse-server.sh socket BUILD_DIR [KIND]  prints the socket's path
# Starting it also tells the tests' Wine prefix to use PulseAudio's protocol only, so that a test
# never reaches a sound card of the machine.
#
# The PipeWire graph runs headless and private: its own runtime and configuration folders, no
# D-Bus, WirePlumber as its session manager with the device, camera, Bluetooth and portal parts
# off, and the graph's clock at 44100 Hz. pipewire-pulse's floor for a stream's quantum is
# 256/48000 by default, which at 44100 Hz the graph rounds down to a power of two, 128 frames
# (2.9 ms): the program's playback stream asks for less than that floor, so the whole graph ran
# at 128 frames while it played, and the stream ran dry for a quantum at a time (34 to 65 %
# bit-exact windows in some runs). The floor at the graph's own rate, 256/44100, gives the
# 256-frame quantum that a graph at 48000 Hz has.
set -euo pipefail
action="$1"
export KELVAN_BUILD_DIR="$(cd "$2" && pwd)"
kind="${3:-pulseaudio}"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
case "$kind" in
pulseaudio) dir="$KELVAN_BUILD_DIR/pulse" ;;
pipewire) dir="$KELVAN_BUILD_DIR/pipewire" ;;
*)
    echo "pulse-server: no such kind of server: $kind (pulseaudio or pipewire)" >&2
    exit 2
    ;;
esac
socket="$dir/native"
if [ "$action" = socket ]; then
    echo "$socket"
    exit 0
fi

# The virtual devices, as modules of PulseAudio's protocol (both servers load them alike).
modules=(
    "module-null-sink sink_name=bus channels=4 channel_map=front-left,front-right,rear-left,rear-right format=s16le rate=44100 sink_properties=device.description=Bus"
    "module-remap-sink sink_name=play master=bus channels=2 master_channel_map=front-left,front-right channel_map=front-left,front-right remix=no sink_properties=device.description=Test-signal"
    "module-remap-sink sink_name=out master=bus channels=2 master_channel_map=rear-left,rear-right channel_map=front-left,front-right remix=no sink_properties=device.description=Program-output"
    "module-remap-source source_name=in master=bus.monitor channels=2 master_channel_map=front-left,front-right channel_map=front-left,front-right remix=no source_properties=device.description=Program-input"
)

stop_server() {
    if [ -f "$dir/pid" ]; then
        local pid pids
        pids="$(cat "$dir/pid")"
        # shellcheck disable=SC2086
        kill $pids 2>/dev/null || true
        for pid in $pids; do
            for _ in $(seq 1 50); do
                kill -0 "$pid" 2>/dev/null || break
                sleep 0.1
            done
        done
        rm -f "$dir/pid"
    fi
}

server_up() {
    [ -S "$socket" ] && PULSE_SERVER="unix:$socket" pactl info >/dev/null 2>&1
}

wait_for_server() {
    for _ in $(seq 1 100); do
        server_up && return 0
        sleep 0.1
    done
    return 1
}

start_pulseaudio() {
    {
        echo "load-module module-native-protocol-unix socket=$socket auth-anonymous=1"
        printf 'load-module %s\n' "${modules[@]}"
        echo "set-default-sink out"
        echo "set-default-source in"
    } >"$dir/server.pa"
    HOME="$dir/home" XDG_RUNTIME_DIR="$dir/runtime" setsid pulseaudio -n --daemonize=no \
        --exit-idle-time=-1 --use-pid-file=no --disallow-exit -F "$dir/server.pa" \
        --log-target="file:$dir/pulse.log" </dev/null >/dev/null 2>&1 &
    echo $! >"$dir/pid"
    wait_for_server
}

start_pipewire() {
    local config="$dir/config"
    mkdir -p "$config/pipewire/pipewire.conf.d" "$config/pipewire/pipewire-pulse.conf.d" \
        "$config/wireplumber/main.lua.d" "$config/wireplumber/bluetooth.lua.d"
    cat >"$config/pipewire/pipewire.conf.d/50-kelvan-tests.conf" <<CONF
context.properties = {
    default.clock.rate = 44100
    default.clock.allowed-rates = [ 44100 ]
}
CONF
    cat >"$config/pipewire/pipewire-pulse.conf.d/50-kelvan-tests.conf" <<CONF
pulse.properties = {
    server.address = [ "unix:$socket" ]
    pulse.min.quantum = 256/44100
}
CONF
    cat >"$config/wireplumber/main.lua.d/51-kelvan-tests.lua" <<'LUA'
alsa_monitor.enabled = false
v4l2_monitor.enabled = false
libcamera_monitor.enabled = false
default_access.properties["enable-flatpak-portal"] = false
LUA
    echo 'bluez_monitor.enabled = false' >"$config/wireplumber/bluetooth.lua.d/51-kelvan-tests.lua"
    # No D-Bus: an address that leads nowhere, so that nothing starts or finds a bus.
    local environment=(HOME="$dir/home" XDG_RUNTIME_DIR="$dir/runtime"
        XDG_CONFIG_HOME="$config" DBUS_SESSION_BUS_ADDRESS="unix:path=$dir/no-bus"
        DBUS_SYSTEM_BUS_ADDRESS="unix:path=$dir/no-bus" PIPEWIRE_RUNTIME_DIR="$dir/runtime"
        DISPLAY= WAYLAND_DISPLAY=)
    local pids=""
    env "${environment[@]}" setsid pipewire </dev/null >"$dir/pipewire.log" 2>&1 &
    pids="$!"
    echo "$pids" >"$dir/pid"
    for _ in $(seq 1 50); do
        [ -S "$dir/runtime/pipewire-0" ] && break
        sleep 0.1
    done
    env "${environment[@]}" setsid wireplumber </dev/null >"$dir/wireplumber.log" 2>&1 &
    pids="$pids $!"
    env "${environment[@]}" setsid pipewire-pulse </dev/null >"$dir/pulse.log" 2>&1 &
    pids="$pids $!"
    echo "$pids" >"$dir/pid"
    wait_for_server || return 1
    local module
    for module in "${modules[@]}"; do
        # shellcheck disable=SC2086
        PULSE_SERVER="unix:$socket" pactl load-module $module >>"$dir/modules.log" 2>&1 || return 1
    done
    PULSE_SERVER="unix:$socket" pactl set-default-sink out >>"$dir/modules.log" 2>&1 &&
        PULSE_SERVER="unix:$socket" pactl set-default-source in >>"$dir/modules.log" 2>&1
}

if [ "$action" = ensure ]; then
    # The tests share one server; one that died in an earlier test (PulseAudio has been seen to
    # abort on an assertion of its own under load) must not fail every test after it.
    if server_up; then
        exit 0
    fi
    if [ ! -d "$dir/home" ]; then
        echo "pulse-server: no $kind test sound server was started; run through ctest" >&2
        exit 1
    fi
    kept="$KELVAN_BUILD_DIR/$kind-gone-$(date +%Y%m%d-%H%M%S).log"
    cp "$dir/pulse.log" "$kept" 2>/dev/null || true
    echo "pulse-server: the tests' $kind sound server had gone (its log: $kept); starting it" \
        "again" >&2
    action=start
fi

case "$action" in
start)
    if [ "$kind" = pulseaudio ]; then
        needed=(pulseaudio pactl)
        packages="pulseaudio and pulseaudio-utils"
    else
        needed=(pipewire wireplumber pipewire-pulse pactl)
        packages="pipewire, wireplumber, pipewire-pulse and pulseaudio-utils"
    fi
    for program in "${needed[@]}"; do
        if ! command -v "$program" >/dev/null; then
            echo "pulse-server: the live tests on $kind need $program (packages $packages;" \
                "scripts/test.sh installs them)" >&2
            exit 1
        fi
    done
    if [ "${#socket}" -gt 100 ]; then
        echo "pulse-server: the build folder's path is too long for a socket ($socket)" >&2
        exit 1
    fi
    stop_server
    rm -rf "$dir"
    mkdir -p "$dir/home" "$dir/runtime"
    chmod 700 "$dir/runtime"
    if ! "start_$kind"; then
        echo "pulse-server: the $kind server did not start (see the logs in $dir)" >&2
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
    echo "usage: pulse-server.sh start|ensure|stop|socket BUILD_DIR [pulseaudio|pipewire]" >&2
    exit 2
    ;;
esac
