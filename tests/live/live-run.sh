#!/usr/bin/env bash
# The real Kelvan.exe, live through the system-audio driver and the example effect at unity, on
# one of the tests' own sound servers (scripts/pulse-server.sh; KELVAN_SOUND_SERVER: pulseaudio,
# the default, or pipewire). A low-latency recorder of the bus
# monitor starts first; then a noise signal plays into the bus, and the program runs for SECONDS
# and is closed as a user would close it. The recording holds the program's input and output on
# one clock, and live_analysis judges it.
#   live-run.sh BUILD_DIR SECONDS check MAX_LATENCY_MS MIN_EXACT_PERCENT MIN_SECONDS
#   live-run.sh BUILD_DIR SECONDS figures
# Exits nonzero when the program's exit code is not 0 or the check fails. With
# KELVAN_LIVE_PROGRAM=loop the bare WASAPI loop of the benchmarks (bench/WasapiLoop.cpp) runs
# instead of the program, on the same devices and signal.
set -uo pipefail
export KELVAN_BUILD_DIR="$(cd "$1" && pwd)"
seconds="$2"
shift 2
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/../.." && pwd)"
source "$root/scripts/wine-env.sh"
source "$root/scripts/product-names.sh"
session="$KELVAN_BUILD_DIR/wine-session.env"
# shellcheck disable=SC1090
[ -f "$session" ] && source "$session"
server="${KELVAN_SOUND_SERVER:-pulseaudio}"
export PULSE_SERVER="unix:$("$root/scripts/pulse-server.sh" socket "$KELVAN_BUILD_DIR" "$server")"
"$root/scripts/pulse-server.sh" ensure "$KELVAN_BUILD_DIR" "$server" || exit 1
if [ -z "${DISPLAY:-}" ] || ! pactl info >/dev/null 2>&1; then
    echo "live-run: no display or no test sound server; run through ctest" >&2
    exit 1
fi

bin="$KELVAN_BUILD_DIR/bin"
driver_name="$(product_name "$KELVAN_BUILD_DIR" DRIVER_NAME)" || exit 1
plugin_file="$(product_name "$KELVAN_BUILD_DIR" PLUGIN_FILE)" || exit 1
class_id="$(product_name "$KELVAN_BUILD_DIR" SYSTEM_AUDIO_CLASS_ID)" || exit 1
name="${KELVAN_TEST_NAME:-live}"
work="$KELVAN_BUILD_DIR/test-artefacts/$name"
rm -rf "$work"
mkdir -p "$work/app"
cp "$bin/Kelvan.exe" "$work/app/Kelvan.exe"
cp "$bin/example/$plugin_file" "$work/app/$plugin_file"
log="$work/run.log"
: >"$log"

# Runs a Windows program and answers its exit code, read on the Windows side.
run_windows() {
    local code="$work/last.code"
    rm -f "$code"
    wine "$bin/winrun.exe" "$(kelvan_to_windows "$code")" "$@" </dev/null >>"$log" 2>&1
    [ -s "$code" ] && return "$(tr -d '\r\n' <"$code")"
    return 1
}

regdriver="$(kelvan_to_windows "$bin/regdriver.exe")"
if ! run_windows "$regdriver" add "$driver_name" "$class_id" \
    "$(kelvan_to_windows "$bin/systemaudio.dll")"; then
    echo "live-run: could not register the driver (see $log)" >&2
    exit 1
fi
analysis="$(kelvan_to_windows "$bin/live_analysis.exe")"
run_windows "$analysis" signal "$(kelvan_to_windows "$work/signal.raw")" "$((seconds + 20))"

recorder=""
player=""
finish() {
    [ -n "$player" ] && kill "$player" 2>/dev/null
    [ -n "$recorder" ] && kill "$recorder" 2>/dev/null
    wait 2>/dev/null
    run_windows "$regdriver" remove "$driver_name" "$class_id"
}
trap finish EXIT

parec --device=bus.monitor --raw --format=s16le --rate=44100 --channels=4 \
    --channel-map=front-left,front-right,rear-left,rear-right --no-remix --no-remap \
    --latency-msec=10 --client-name=kelvan-live-recorder >"$work/bus.raw" 2>>"$log" &
recorder=$!
for _ in $(seq 1 100); do
    [ -s "$work/bus.raw" ] && break
    sleep 0.1
done
if [ ! -s "$work/bus.raw" ]; then
    echo "live-run: the recorder recorded nothing (see $log)" >&2
    exit 1
fi
paplay --device=play --raw --format=s16le --rate=44100 --channels=2 --latency-msec=30 \
    --client-name=kelvan-live-signal "$work/signal.raw" 2>>"$log" &
player=$!

report="$work/driver-report.txt"
code_file="$work/kelvan.code"
program="Kelvan"
if [ "${KELVAN_LIVE_PROGRAM:-kelvan}" = loop ]; then
    program="wasapi_loop"
    run_windows "$(kelvan_to_windows "$bin/wasapi_loop.exe")" "$seconds" \
        --report "$(kelvan_to_windows "$report")"
    echo "$?" >"$code_file"
else
    export KELVAN_SYSTEMAUDIO_REPORT="$(kelvan_to_windows "$report")"
    run_windows "$(kelvan_to_windows "$bin/kelvanctl.exe")" --seconds "$seconds" \
        --code-file "$(kelvan_to_windows "$code_file")" \
        "$(kelvan_to_windows "$work/app/Kelvan.exe")"
    unset KELVAN_SYSTEMAUDIO_REPORT
fi
kill "$player" "$recorder" 2>/dev/null
wait "$player" "$recorder" 2>/dev/null
player=""
recorder=""

exit_code="$(tr -d '\r\n' <"$code_file" 2>/dev/null || echo none)"
echo "$program exited with code $exit_code"
[ -f "$report" ] && tr -d '\r' <"$report"
mode="$1"
shift
log="$work/analysis.log"
run_windows "$analysis" "$mode" "$(kelvan_to_windows "$work/bus.raw")" "$@"
analysed=$?
tr -d '\r' <"$log" | grep -v '^ALSA' || true
log="$work/run.log"
if [ "$exit_code" != "0" ]; then
    echo "live-run: $program exited with code $exit_code (see $log)" >&2
    exit 1
fi
exit "$analysed"
