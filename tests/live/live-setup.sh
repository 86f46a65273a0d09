# shellcheck shell=bash
# Sourced by the live runs of the real program (live-run.sh, restart-live.sh) and by the driver's
# reset run (reset-run.sh, the sound-server part only). It defines functions and sets nothing by
# itself. The caller's name in its messages is the script's (live-run, restart-live, ...).
#
#   live_server BUILD_DIR       the tests' sound server of KELVAN_SOUND_SERVER (pulseaudio, the
#                               default, or pipewire), started again if it has gone; sets
#                               KELVAN_BUILD_DIR, server_kind, sound_server (its script) and
#                               PULSE_SERVER
#   live_setup BUILD_DIR NAME   live_server, the Wine session, the product's names, and a fresh
#                               work folder test-artefacts/NAME (KELVAN_TEST_NAME if set) with the
#                               program and the example plug-in in work/app, and its log; sets
#                               bin, driver_name, plugin_file, class_id, work, log, analysis,
#                               regdriver
#   run_windows PROGRAM ARG...  runs a Windows program (a Windows path), its output to $log, and
#                               answers its exit code
#   live_register_driver / live_unregister_driver
#                               the system-audio driver under the program's driver name
#   live_record_bus FILE        records the bus monitor (channels 1-2 what the program records,
#                               3-4 what it plays) into FILE; sets recorder
#   live_play_signal FILE       plays FILE (s16le stereo 44100 Hz) into the bus; sets player
#   live_stop_streams           stops the recorder and the player
#   live_wait_for_devices       waits (5 s at most) until the server answers with its default
#                               devices, which pulse-server.sh sets last

live_caller="$(basename "$0" .sh)"

live_server() {
    export KELVAN_BUILD_DIR="$(cd "$1" && pwd)"
    local root
    root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
    sound_server="$root/scripts/pulse-server.sh"
    server_kind="${KELVAN_SOUND_SERVER:-pulseaudio}"
    export PULSE_SERVER="unix:$("$sound_server" socket "$KELVAN_BUILD_DIR" "$server_kind")"
    "$sound_server" ensure "$KELVAN_BUILD_DIR" "$server_kind"
}

live_setup() {
    live_server "$1" || return 1
    local root
    root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
    source "$root/scripts/wine-env.sh"
    source "$root/scripts/product-names.sh"
    local session="$KELVAN_BUILD_DIR/wine-session.env"
    # shellcheck disable=SC1090
    [ -f "$session" ] && source "$session"
    if [ -z "${DISPLAY:-}" ] || ! pactl info >/dev/null 2>&1; then
        echo "$live_caller: no display or no test sound server; run through ctest" >&2
        return 1
    fi

    bin="$KELVAN_BUILD_DIR/bin"
    driver_name="$(product_name "$KELVAN_BUILD_DIR" DRIVER_NAME)" || return 1
    plugin_file="$(product_name "$KELVAN_BUILD_DIR" PLUGIN_FILE)" || return 1
    class_id="$(product_name "$KELVAN_BUILD_DIR" SYSTEM_AUDIO_CLASS_ID)" || return 1
    work="$KELVAN_BUILD_DIR/test-artefacts/${KELVAN_TEST_NAME:-$2}"
    rm -rf "$work"
    mkdir -p "$work/app"
    cp "$bin/Kelvan.exe" "$work/app/Kelvan.exe"
    cp "$bin/example/$plugin_file" "$work/app/$plugin_file"
    log="$work/run.log"
    : >"$log"
    analysis="$(kelvan_to_windows "$bin/live_analysis.exe")"
    regdriver="$(kelvan_to_windows "$bin/regdriver.exe")"
}

# The exit code travels through a file of the call's own, so that a call in the background
# (the program while the server restarts) and one in the foreground do not share one.
run_windows() {
    local code status=1
    code="$(mktemp "$work/exit-code.XXXXXX")"
    wine "$bin/winrun.exe" "$(kelvan_to_windows "$code")" "$@" </dev/null >>"$log" 2>&1
    [ -s "$code" ] && status="$(tr -d '\r\n' <"$code")"
    rm -f "$code"
    return "$status"
}

live_register_driver() {
    if ! run_windows "$regdriver" add "$driver_name" "$class_id" \
        "$(kelvan_to_windows "$bin/systemaudio.dll")"; then
        echo "$live_caller: could not register the driver (see $log)" >&2
        return 1
    fi
}

live_unregister_driver() {
    run_windows "$regdriver" remove "$driver_name" "$class_id"
}

recorder=""
player=""

# A short recording latency, so that the recording's clock follows the bus closely.
live_record_bus() {
    parec --device=bus.monitor --raw --format=s16le --rate=44100 --channels=4 \
        --channel-map=front-left,front-right,rear-left,rear-right --no-remix --no-remap \
        --latency-msec=10 --client-name=kelvan-live-recorder >"$1" 2>>"$log" &
    recorder=$!
}

live_play_signal() {
    paplay --device=play --raw --format=s16le --rate=44100 --channels=2 --latency-msec=30 \
        --client-name=kelvan-live-signal "$1" 2>>"$log" &
    player=$!
}

live_stop_streams() {
    [ -n "$player" ] && kill "$player" 2>/dev/null
    [ -n "$recorder" ] && kill "$recorder" 2>/dev/null
    # shellcheck disable=SC2086
    wait $player $recorder 2>/dev/null
    player=""
    recorder=""
}

live_wait_for_devices() {
    local defaults
    for _ in $(seq 1 250); do
        defaults="$(pactl info 2>/dev/null | grep -c -e '^Default Sink: out$' -e '^Default Source: in$')"
        [ "$defaults" = 2 ] && return 0
        sleep 0.02
    done
    return 1
}
