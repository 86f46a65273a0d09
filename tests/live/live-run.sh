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
seconds="$2"
# shellcheck source=live-setup.sh
source "$(dirname "${BASH_SOURCE[0]}")/live-setup.sh"
live_setup "$1" live || exit 1
shift 2

live_register_driver || exit 1
run_windows "$analysis" signal "$(kelvan_to_windows "$work/signal.raw")" "$((seconds + 20))"

finish() {
    live_stop_streams
    live_unregister_driver
}
trap finish EXIT

live_record_bus "$work/bus.raw"
for _ in $(seq 1 100); do
    [ -s "$work/bus.raw" ] && break
    sleep 0.1
done
if [ ! -s "$work/bus.raw" ]; then
    echo "live-run: the recorder recorded nothing (see $log)" >&2
    exit 1
fi
live_play_signal "$work/signal.raw"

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
live_stop_streams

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
