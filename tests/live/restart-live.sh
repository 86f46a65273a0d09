#!/usr/bin/env bash
# The real Kelvan.exe, live through the system-audio driver, while one of the tests' sound servers
# (KELVAN_SOUND_SERVER: pulseaudio, the default, or pipewire) is stopped and started again under
# it, as when a user's sound server restarts. Once the server is
# back, a recorder of the bus monitor and the noise signal start again; the program's audio must
# come back by itself (no click, no restart of the program) within MAX_DELAY seconds of the server
# answering with its devices, and then follow the input as in e2e_live.
#   restart-live.sh BUILD_DIR MAX_DELAY
set -uo pipefail
export KELVAN_BUILD_DIR="$(cd "$1" && pwd)"
max_delay="$2"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/../.." && pwd)"
source "$root/scripts/wine-env.sh"
source "$root/scripts/product-names.sh"
session="$KELVAN_BUILD_DIR/wine-session.env"
# shellcheck disable=SC1090
[ -f "$session" ] && source "$session"
server="$root/scripts/pulse-server.sh"
kind="${KELVAN_SOUND_SERVER:-pulseaudio}"
export PULSE_SERVER="unix:$("$server" socket "$KELVAN_BUILD_DIR" "$kind")"
"$server" ensure "$KELVAN_BUILD_DIR" "$kind" || exit 1
if [ -z "${DISPLAY:-}" ] || ! pactl info >/dev/null 2>&1; then
    echo "restart-live: no display or no test sound server; run through ctest" >&2
    exit 1
fi

bin="$KELVAN_BUILD_DIR/bin"
driver_name="$(product_name "$KELVAN_BUILD_DIR" DRIVER_NAME)" || exit 1
plugin_file="$(product_name "$KELVAN_BUILD_DIR" PLUGIN_FILE)" || exit 1
class_id="$(product_name "$KELVAN_BUILD_DIR" SYSTEM_AUDIO_CLASS_ID)" || exit 1
work="$KELVAN_BUILD_DIR/test-artefacts/${KELVAN_TEST_NAME:-live_restart}"
rm -rf "$work"
mkdir -p "$work/app"
cp "$bin/Kelvan.exe" "$work/app/Kelvan.exe"
cp "$bin/example/$plugin_file" "$work/app/$plugin_file"
log="$work/run.log"
: >"$log"

# Runs a Windows program and answers its exit code, read on the Windows side.
run_windows() {
    local code="$1"
    shift
    rm -f "$code"
    wine "$bin/winrun.exe" "$(kelvan_to_windows "$code")" "$@" </dev/null >>"$log" 2>&1
    [ -s "$code" ] && return "$(tr -d '\r\n' <"$code")"
    return 1
}
now() { date +%s.%N; }

regdriver="$(kelvan_to_windows "$bin/regdriver.exe")"
if ! run_windows "$work/reg.code" "$regdriver" add "$driver_name" "$class_id" \
    "$(kelvan_to_windows "$bin/systemaudio.dll")"; then
    echo "restart-live: could not register the driver (see $log)" >&2
    exit 1
fi
analysis="$(kelvan_to_windows "$bin/live_analysis.exe")"
run_windows "$work/signal.code" "$analysis" signal "$(kelvan_to_windows "$work/signal.raw")" 40

kelvan=""
recorder=""
player=""
finish() {
    [ -n "$player" ] && kill "$player" 2>/dev/null
    [ -n "$recorder" ] && kill "$recorder" 2>/dev/null
    wait 2>/dev/null
    pactl info >/dev/null 2>&1 || "$server" start "$KELVAN_BUILD_DIR" "$kind" >/dev/null 2>&1
    run_windows "$work/reg.code" "$regdriver" remove "$driver_name" "$class_id"
}
trap finish EXIT

# The program streams for a while, then loses the server for 3 s.
report="$work/driver-report.txt"
code_file="$work/kelvan.code"
export KELVAN_SYSTEMAUDIO_REPORT="$(kelvan_to_windows "$report")"
run_windows "$work/kelvanctl.code" "$(kelvan_to_windows "$bin/kelvanctl.exe")" --seconds 14 \
    --code-file "$(kelvan_to_windows "$code_file")" \
    "$(kelvan_to_windows "$work/app/Kelvan.exe")" &
kelvan=$!
unset KELVAN_SYSTEMAUDIO_REPORT
sleep 4
"$server" stop "$KELVAN_BUILD_DIR" "$kind"
sleep 3
"$server" start "$KELVAN_BUILD_DIR" "$kind" >"$work/server-start.log" 2>&1 &
starter=$!
back=""
for _ in $(seq 1 250); do
    defaults="$(pactl info 2>/dev/null | grep -c -e '^Default Sink: out$' -e '^Default Source: in$')"
    if [ "$defaults" = 2 ]; then
        back="$(now)"
        break
    fi
    sleep 0.02
done
if [ -z "$back" ]; then
    echo "restart-live: the sound server did not come back (see $work/server-start.log)" >&2
    exit 1
fi

parec --device=bus.monitor --raw --format=s16le --rate=44100 --channels=4 \
    --channel-map=front-left,front-right,rear-left,rear-right --no-remix --no-remap \
    --latency-msec=10 --client-name=kelvan-live-recorder >"$work/bus.raw" 2>>"$log" &
recorder=$!
paplay --device=play --raw --format=s16le --rate=44100 --channels=2 --latency-msec=30 \
    --client-name=kelvan-live-signal "$work/signal.raw" 2>>"$log" &
player=$!
wait "$starter"
wait "$kelvan"
stopped="$(now)"
kill "$recorder" "$player" 2>/dev/null
wait "$recorder" "$player" 2>/dev/null
recorder=""
player=""

exit_code="$(tr -d '\r\n' <"$code_file" 2>/dev/null || echo none)"
echo "Kelvan exited with code $exit_code"
[ -f "$report" ] && tr -d '\r' <"$report"
run_windows "$work/analysis.code" "$analysis" check "$(kelvan_to_windows "$work/bus.raw")" 150 60 2
analysed=$?
tr -d '\r' <"$log" | grep -e '^recording:' -e '^bit-exact' -e '^end-to-end' -e '^correlation' \
    -e '^FAILED' -e '^no bit-exact' || true
# The recording's first frame is from the moment its length before the stop; the first bit-exact
# window of the program's output lies that far into it.
bytes="$(stat -c %s "$work/bus.raw")"
# "recording: L s; output followed the input for E s, from F s on"
read -r followed first < <(tr -d '\r' <"$log" |
    sed -n 's/.*followed the input for \([0-9.]*\) s, from \([0-9.]*\) s on$/\1 \2/p' | tail -n1)
if [ -z "${followed:-}" ] || awk -v followed="$followed" 'BEGIN { exit !(followed == 0) }'; then
    echo "restart-live: FAILED: the program's audio did not come back" >&2
    exit 1
fi
delay="$(awk -v stopped="$stopped" -v bytes="$bytes" -v first="$first" -v back="$back" \
    'BEGIN { printf "%.2f", stopped - bytes / (4 * 2 * 44100) + first - back }')"
echo "the program's audio came back ${delay} s after the server answered again"
if [ "$exit_code" != "0" ]; then
    echo "restart-live: Kelvan exited with code $exit_code (see $log)" >&2
    exit 1
fi
if awk -v delay="$delay" -v max="$max_delay" 'BEGIN { exit !(delay > max) }'; then
    echo "restart-live: FAILED: that is more than $max_delay s" >&2
    exit 1
fi
exit "$analysed"
