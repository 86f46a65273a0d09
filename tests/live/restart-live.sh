#!/usr/bin/env bash
# The real Kelvan.exe, live through the system-audio driver, while one of the tests' sound servers
# (KELVAN_SOUND_SERVER: pulseaudio, the default, or pipewire) is stopped and started again under
# it, as when a user's sound server restarts. Once the server is
# back, a recorder of the bus monitor and the noise signal start again; the program's audio must
# come back by itself (no click, no restart of the program) within MAX_DELAY seconds of the server
# answering with its devices, and then follow the input as in e2e_live.
#   restart-live.sh BUILD_DIR MAX_DELAY
set -uo pipefail
max_delay="$2"
# shellcheck source=live-setup.sh
source "$(dirname "${BASH_SOURCE[0]}")/live-setup.sh"
live_setup "$1" live_restart || exit 1
now() { date +%s.%N; }

live_register_driver || exit 1
run_windows "$analysis" signal "$(kelvan_to_windows "$work/signal.raw")" 40

kelvan=""
finish() {
    live_stop_streams
    wait 2>/dev/null
    pactl info >/dev/null 2>&1 || "$sound_server" start "$KELVAN_BUILD_DIR" "$server_kind" >/dev/null 2>&1
    live_unregister_driver
}
trap finish EXIT

# The program streams for a while, then loses the server for 3 s.
report="$work/driver-report.txt"
code_file="$work/kelvan.code"
export KELVAN_SYSTEMAUDIO_REPORT="$(kelvan_to_windows "$report")"
run_windows "$(kelvan_to_windows "$bin/kelvanctl.exe")" --seconds 14 \
    --code-file "$(kelvan_to_windows "$code_file")" \
    "$(kelvan_to_windows "$work/app/Kelvan.exe")" &
kelvan=$!
unset KELVAN_SYSTEMAUDIO_REPORT
sleep 4
"$sound_server" stop "$KELVAN_BUILD_DIR" "$server_kind"
sleep 3
"$sound_server" start "$KELVAN_BUILD_DIR" "$server_kind" >"$work/server-start.log" 2>&1 &
starter=$!
if ! live_wait_for_devices; then
    echo "restart-live: the sound server did not come back (see $work/server-start.log)" >&2
    exit 1
fi
back="$(now)"

live_record_bus "$work/bus.raw"
live_play_signal "$work/signal.raw"
wait "$starter"
wait "$kelvan"
stopped="$(now)"
live_stop_streams

exit_code="$(tr -d '\r\n' <"$code_file" 2>/dev/null || echo none)"
echo "Kelvan exited with code $exit_code"
[ -f "$report" ] && tr -d '\r' <"$report"
run_windows "$analysis" check "$(kelvan_to_windows "$work/bus.raw")" 150 60 2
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
