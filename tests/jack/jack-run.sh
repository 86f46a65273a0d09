#!/usr/bin/env bash
# The real Kelvan.exe through the JACK driver and the example effect at unity, on a real JACK
# server: jackd with its dummy backend (a server of this run's own), or the tests' PipeWire graph
# through PipeWire's JACK library. jack_probe plays a signal whose every frame is distinct into
# the driver's in_1 and in_2 and records out_1 and out_2; the driver connects nothing itself
# (KELVAN_JACK_CONNECT=0).
#   jack-run.sh BUILD_DIR SERVER CASE PERIOD
#     SERVER  jackd or pipewire
#     CASE    stream   bit-exact, 0 frames late, no xrun, for 3 s
#             bufsize  the server's period changes to PERIOD/2 while it runs: the audio comes
#                      back within 3 s, bit-exact and 0 frames late at the new period
#             rate     (PipeWire) the graph's rate changes to 48000 Hz while it runs: the audio
#                      comes back within 3 s, bit-exact and 0 frames late at the new rate
#             restart  the server stops and starts again 2 s later: the program says so, and
#                      its audio comes back within 3 s of the server's return
#     PERIOD  the server's period at the start, in frames
set -uo pipefail
server="$2"
case_name="$3"
period="$4"
export KELVAN_BUILD_DIR="$(cd "$1" && pwd)"
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
source "$root/scripts/wine-env.sh"
source "$root/scripts/product-names.sh"
# run_windows, from the live tests' set-up.
source "$root/tests/live/live-setup.sh"
session="$KELVAN_BUILD_DIR/wine-session.env"
# shellcheck disable=SC1090
[ -f "$session" ] && source "$session"
if [ -z "${DISPLAY:-}" ]; then
    echo "jack-run: no display; run through ctest" >&2
    exit 1
fi

bin="$KELVAN_BUILD_DIR/bin"
probe="$bin/jack/jack_probe"
driver_name="$(product_name "$KELVAN_BUILD_DIR" DRIVER_NAME)" || exit 1
plugin_file="$(product_name "$KELVAN_BUILD_DIR" PLUGIN_FILE)" || exit 1
class_id="$(product_name "$KELVAN_BUILD_DIR" JACK_CLASS_ID)" || exit 1
client="$(product_name "$KELVAN_BUILD_DIR" JACK_CLIENT_NAME)" || exit 1
work="$KELVAN_BUILD_DIR/test-artefacts/${KELVAN_TEST_NAME:-jack-$server-$case_name-$period}"
rm -rf "$work"
mkdir -p "$work/app" "$work/home"
cp "$bin/Kelvan.exe" "$work/app/Kelvan.exe"
cp "$bin/example/$plugin_file" "$work/app/$plugin_file"
log="$work/run.log"
: >"$log"
now() { date +%s.%N; }

jackd_pid=""
start_jackd() {
    HOME="$work/home" setsid jackd -n "$JACK_DEFAULT_SERVER" -d dummy -r 48000 -p "$1" \
        </dev/null >>"$work/jackd.log" 2>&1 &
    jackd_pid=$!
    for _ in $(seq 1 100); do
        jack_lsp >/dev/null 2>&1 && return 0
        sleep 0.05
    done
    echo "jack-run: jackd did not answer (see $work/jackd.log)" >&2
    return 1
}
stop_jackd() {
    [ -n "$jackd_pid" ] && kill "$jackd_pid" 2>/dev/null && wait "$jackd_pid" 2>/dev/null
    jackd_pid=""
}
# The period of the tests' PipeWire graph, for every client: forced, then given back.
pipewire_quantum() {
    pw-metadata -n settings 0 clock.force-quantum "$1" >>"$log" 2>&1
}
pipewire_rate() {
    pw-metadata -n settings 0 clock.force-rate "$1" >>"$log" 2>&1
}
# The graph at its own period and rate again (44100 Hz), for the tests that come after: a graph
# left at a forced rate stays there while its streams run.
pipewire_restore() {
    pipewire_quantum 0
    pipewire_rate 44100
    for _ in $(seq 1 50); do
        "$probe" server 2>/dev/null | grep -qx "rate 44100" && break
        sleep 0.1
    done
    pipewire_rate 0
}

case "$server" in
jackd)
    export JACK_DEFAULT_SERVER="kelvan-tests-$$"
    start_jackd "$period" || exit 1
    ;;
pipewire)
    "$root/scripts/pulse-server.sh" ensure "$KELVAN_BUILD_DIR" pipewire || exit 1
    export PIPEWIRE_RUNTIME_DIR="$KELVAN_BUILD_DIR/pipewire/runtime"
    # PipeWire's JACK library in the place of jackd's, for the driver and the probe.
    export LD_LIBRARY_PATH="/usr/lib/i386-linux-gnu/pipewire-0.3/jack${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}"
    pipewire_quantum "$period" || exit 1
    ;;
*)
    echo "jack-run: no such server: $server (jackd or pipewire)" >&2
    exit 2
    ;;
esac

regdriver="$(kelvan_to_windows "$bin/regdriver.exe")"
if ! run_windows "$regdriver" add "$driver_name" "$class_id" \
    "$(kelvan_to_windows "$bin/jack/kelvanjack.dll")"; then
    echo "jack-run: could not register the driver (see $log)" >&2
    exit 1
fi
finish() {
    [ -n "${kelvan:-}" ] && wait "$kelvan" 2>/dev/null
    stop_jackd
    [ "$server" = pipewire ] && pipewire_restore
    run_windows "$regdriver" remove "$driver_name" "$class_id"
}
trap finish EXIT

export WINEDLLPATH="$bin/jack"
export KELVAN_JACK_CONNECT=0
report="$work/driver-report.txt"
export KELVAN_JACK_REPORT="$(kelvan_to_windows "$report")"
seconds=8
[ "$case_name" = stream ] || seconds=14
code_file="$work/kelvan.code"
run_windows "$(kelvan_to_windows "$bin/kelvanctl.exe")" --seconds "$seconds" \
    --code-file "$(kelvan_to_windows "$code_file")" \
    "$(kelvan_to_windows "$work/app/Kelvan.exe")" &
kelvan=$!

failed=0
wait_started() {
    for _ in $(seq 1 300); do
        [ -e "$1" ] && return 0
        sleep 0.05
    done
    return 1
}
case "$case_name" in
stream)
    "$probe" loop "$client" 30 --for 3 --exact --start-within 20 >"$work/probe.txt" 2>&1 ||
        failed=1
    ;;
bufsize)
    "$probe" loop "$client" 30 --for 5 --resume 3 --start-within 20 --started "$work/started" \
        >"$work/probe.txt" 2>&1 &
    prober=$!
    wait_started "$work/started" && sleep 1
    if [ "$server" = jackd ]; then
        jack_bufsize "$((period / 2))" >>"$log" 2>&1
    else
        pipewire_quantum "$((period / 2))"
    fi
    wait "$prober" || failed=1
    grep -q "period $((period / 2)) frames" "$work/probe.txt" || {
        echo "jack-run: the period did not change to $((period / 2)) frames" >&2
        failed=1
    }
    ;;
rate)
    "$probe" loop "$client" 30 --for 5 --resume 3 --start-within 20 --started "$work/started" \
        >"$work/probe.txt" 2>&1 &
    prober=$!
    wait_started "$work/started" && sleep 1
    pipewire_rate 48000
    wait "$prober" || failed=1
    grep -q "rate 48000 Hz" "$work/probe.txt" || {
        echo "jack-run: the rate did not change to 48000 Hz" >&2
        failed=1
    }
    ;;
restart)
    "$probe" loop "$client" 30 --exact --start-within 20 --started "$work/started" \
        >"$work/probe.txt" 2>&1 &
    prober=$!
    wait_started "$work/started" && sleep 1
    stop_jackd
    wait "$prober" || failed=1
    grep -q "the server went away" "$work/probe.txt" || failed=1
    sleep 2
    start_jackd "$period" || exit 1
    back="$(now)"
    "$probe" loop "$client" 30 --for 2 --exact --start-within 3 >"$work/probe-after.txt" 2>&1 ||
        failed=1
    echo "the audio came back $(awk '/first frame through/ {print $5}' "$work/probe-after.txt") s" \
        "after the server answered again (at $back)"
    ;;
esac
wait "$kelvan"
kelvan=""

cat "$work/probe.txt"
[ -f "$work/probe-after.txt" ] && { echo "after the restart:"; cat "$work/probe-after.txt"; }
# The driver's own account of its streams, one line each as it ended: what the program streamed
# at, and why each stream before the last one ended.
tr -d '\r' <"$report" 2>/dev/null
expect_streams() {
    if ! tr -d '\r' <"$report" 2>/dev/null | grep -qz "$1"; then
        echo "jack-run: the driver's streams were not: $2" >&2
        failed=1
    fi
}
rate="48000"
[ "$server" = pipewire ] && rate="44100"
case "$case_name" in
stream) expect_streams "jack: $rate Hz, period $period, [0-9]* blocks; stopped" \
    "one at $rate Hz and $period frames" ;;
bufsize) expect_streams "period $period, [0-9]* blocks; a new period or rate.*period $((period / 2)), [0-9]* blocks; stopped" \
    "one at $period frames ended by the change, then one at $((period / 2))" ;;
rate) expect_streams "jack: 44100 Hz, period $period, [0-9]* blocks; a new period or rate.*jack: 48000 Hz, period $period, [0-9]* blocks; stopped" \
    "one at 44100 Hz ended by the change, then one at 48000 Hz" ;;
restart) expect_streams "blocks; the server went away.*jack: $rate Hz, period $period, [0-9]* blocks; stopped" \
    "one ended by the server going away, then one after its return" ;;
esac
tr -d '\r' <"$log" | grep -e 'notice' -e '^  ' || true
if [ "$case_name" = restart ] &&
    ! tr -d '\r' <"$log" | grep -q 'asked to be set up again, and Kelvan could not do it'; then
    echo "jack-run: the program did not say that the server went away" >&2
    failed=1
fi
exit_code="$(tr -d '\r\n' <"$code_file" 2>/dev/null || echo none)"
echo "Kelvan exited with code $exit_code"
if [ "$exit_code" != 0 ]; then
    echo "jack-run: Kelvan exited with code $exit_code (see $log)" >&2
    failed=1
fi
exit "$failed"
