#!/usr/bin/env bash
# Live audio through JACK, on jackd with its dummy backend (a server of the benchmark's own, at
# 48000 Hz) at periods of 64, 128 and 256 frames: side by side, a bare native pass-through client
# (jack_probe passthrough) and the real Kelvan.exe through the JACK driver and the example effect
# at unity, each with jack_probe playing into it and recording it for SECONDS. Prints for each
# the latency in frames (0: the output left in the cycle its input came in), the xruns, and the
# time a block takes through it: from the end of the probe's source to the start of its sink in
# the same cycle (the client's process callback and JACK's hand-over to and from it), mean and
# most, and the server's DSP load; for Kelvan also the time the program's block itself took
# inside the driver's process callback (the driver's report, KELVAN_JACK_REPORT).
#   jack-bench.sh BUILD_DIR [SECONDS]   (with the Wine session running; scripts/bench.sh does
#                                       that)
set -uo pipefail
build="$(cd "$1" && pwd)"
seconds="${2:-10}"
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
export KELVAN_BUILD_DIR="$build"
source "$root/scripts/wine-env.sh"
source "$root/scripts/product-names.sh"
source "$root/tests/live/live-setup.sh"
session="$build/wine-session.env"
# shellcheck disable=SC1090
[ -f "$session" ] && source "$session"

bin="$build/bin"
probe="$bin/jack/jack_probe"
driver_name="$(product_name "$build" DRIVER_NAME)" || exit 1
plugin_file="$(product_name "$build" PLUGIN_FILE)" || exit 1
class_id="$(product_name "$build" JACK_CLASS_ID)" || exit 1
client="$(product_name "$build" JACK_CLIENT_NAME)" || exit 1
work="$build/test-artefacts/jack-bench"
rm -rf "$work"
mkdir -p "$work/app" "$work/home"
cp "$bin/Kelvan.exe" "$work/app/Kelvan.exe"
cp "$bin/example/$plugin_file" "$work/app/$plugin_file"
log="$work/run.log"
: >"$log"
export JACK_DEFAULT_SERVER="kelvan-bench-$$"
export WINEDLLPATH="$bin/jack"
export KELVAN_JACK_CONNECT=0

jackd_pid=""
stop_jackd() {
    [ -n "$jackd_pid" ] && kill "$jackd_pid" 2>/dev/null && wait "$jackd_pid" 2>/dev/null
    jackd_pid=""
}
regdriver="$(kelvan_to_windows "$bin/regdriver.exe")"
finish() {
    stop_jackd
    run_windows "$regdriver" remove "$driver_name" "$class_id"
}
trap finish EXIT
run_windows "$regdriver" add "$driver_name" "$class_id" \
    "$(kelvan_to_windows "$bin/jack/kelvanjack.dll")" || {
    echo "jack-bench: could not register the driver (see $log)" >&2
    exit 1
}

# One figure of a probe's report.
figure() {
    case "$2" in
    latency) sed -n 's/^latency: \(.*\) frames$/\1/p' "$1" ;;
    xruns) sed -n 's/^xruns: \([0-9]*\)$/\1/p' "$1" ;;
    through) sed -n 's/^source to sink: \([0-9.]*\) us a cycle on average, \([0-9.]*\) us at most.*/\1 \/ \2/p' "$1" ;;
    load) sed -n 's/^dsp load: \([0-9.]*\) %.*/\1/p' "$1" ;;
    exact) sed -n 's/^frames: \([0-9]*\) exact.*, \([0-9]*\) late, \([0-9]*\) wrong.*/\1 exact, \2 late, \3 wrong/p' "$1" ;;
    esac | head -n1
}

rows=()
for period in 64 128 256; do
    HOME="$work/home" setsid jackd -n "$JACK_DEFAULT_SERVER" -d dummy -r 48000 -p "$period" \
        </dev/null >>"$work/jackd.log" 2>&1 &
    jackd_pid=$!
    for _ in $(seq 1 100); do
        "$probe" server >/dev/null 2>&1 && break
        sleep 0.05
    done

    bare="$work/bare-$period.txt"
    "$probe" passthrough kelvan-bare "$((seconds + 30))" >/dev/null 2>&1 &
    passer=$!
    "$probe" loop kelvan-bare "$((seconds + 20))" --for "$seconds" >"$bare" 2>&1
    kill "$passer" 2>/dev/null
    wait "$passer" 2>/dev/null

    kelvan="$work/kelvan-$period.txt"
    report="$work/kelvan-$period-report.txt"
    export KELVAN_JACK_REPORT="$(kelvan_to_windows "$report")"
    run_windows "$(kelvan_to_windows "$bin/kelvanctl.exe")" --seconds "$((seconds + 8))" \
        "$(kelvan_to_windows "$work/app/Kelvan.exe")" &
    program=$!
    "$probe" loop "$client" "$((seconds + 20))" --for "$seconds" >"$kelvan" 2>&1
    wait "$program"
    stop_jackd

    host="$(tr -d '\r' <"$report" 2>/dev/null | sed -n 's/.*the host.s block took \([0-9.]*\) us on average, \([0-9.]*\) us at most$/\1 \/ \2/p' | tail -n1)"
    for who in bare kelvan; do
        file="$work/$who-$period.txt"
        name="bare pass-through"
        [ "$who" = kelvan ] && name="Kelvan (JACK driver)"
        own="-"
        [ "$who" = kelvan ] && own="${host:-n/a}"
        rows+=("$(printf '%6s  %-22s %-10s %6s  %-20s %-16s %8s  %s' "$period" "$name" \
            "$(figure "$file" latency)" "$(figure "$file" xruns)" "$(figure "$file" through)" \
            "$own" "$(figure "$file" load)" "$(figure "$file" exact)")")
    done
done

echo "JACK, jackd's dummy backend at 48000 Hz, ${seconds} s each"
printf '%6s  %-22s %-10s %6s  %-20s %-16s %8s  %s\n' period client "latency" xruns \
    "block us mean / max" "own us mean / max" "DSP %" frames
for row in "${rows[@]}"; do
    echo "$row"
done
