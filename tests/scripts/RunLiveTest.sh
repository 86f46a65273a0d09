#!/usr/bin/env bash
# The run command's live audio, as a user runs it, on the tests' own sound server
# (scripts/pulse-server.sh) and the test session's display and Wine server (the test prefix,
# where the run registers the system-audio driver under the program's driver name until the end
# of the test):
#   - without a sound server it says so plainly and ends with a nonzero status;
#   - with one it says which devices it uses, runs the program live until it is closed after
#     --seconds, and ends with the program's exit code 0;
#   - with --device-rate the driver runs at the playback device's rate only (its report says the
#     rate the streams ran at: the tests' server runs at 44100 Hz), and the run goes as well.
#   RunLiveTest.sh SOURCE_DIR BUILD_DIR
set -uo pipefail
root="$1"
build="$(cd "$2" && pwd)"
# shellcheck source=run-test-session.sh
source "$(dirname "${BASH_SOURCE[0]}")/run-test-session.sh"
# KELVAN_SOUND_SERVER: pulseaudio (the default) or pipewire.
server="${KELVAN_SOUND_SERVER:-pulseaudio}"
socket="$("$root/scripts/pulse-server.sh" socket "$build" "$server")"
"$root/scripts/pulse-server.sh" ensure "$build" "$server" || exit 1

PULSE_SERVER="unix:$build/pulse/none" bash "$root/scripts/run.sh" --live --seconds 2 \
    --plugin "$build/bin/example/$plugin_file" >"$work/none.log" 2>&1 </dev/null
code=$?
cat "$work/none.log"
[ "$code" -ne 0 ] || fail "without a sound server the live run ended with 0"
grep -q '^run: --live: no sound server is running' "$work/none.log" ||
    fail "without a sound server the live run did not say so"

PULSE_SERVER="unix:$socket" bash "$root/scripts/run.sh" --live --seconds 2 \
    --plugin "$build/bin/example/$plugin_file" >"$work/live.log" 2>&1 </dev/null
code=$?
cat "$work/live.log"
[ "$code" -eq 0 ] || fail "the live run ended with $code"
grep -q '^run: recording from: .* (in)$' "$work/live.log" || fail "the recording device was not said"
grep -q '^run: playing to: .* (out)$' "$work/live.log" || fail "the playback device was not said"
if [ "$server" = pipewire ]; then
    grep -q '^run: live audio through .*PipeWire' "$work/live.log" || fail "the server was not PipeWire"
fi
grep -q 'the window "Kelvan" is open' "$work/live.log" || fail "the window did not open"
grep -q 'run: Kelvan exited with code 0$' "$work/live.log" || fail "no exit code 0 said"
[ -s "$build/run.lock" ] && fail "the run left its token in its lock"
flock -n "$build/run.lock" true || fail "the run's lock is still held"

report="$work/device-rate.report"
PULSE_SERVER="unix:$socket" KELVAN_SYSTEMAUDIO_REPORT="Z:${report//\//\\}" \
    bash "$root/scripts/run.sh" --live --device-rate --seconds 2 \
    --plugin "$build/bin/example/$plugin_file" >"$work/device-rate.log" 2>&1 </dev/null
code=$?
cat "$work/device-rate.log"
cat "$report" 2>/dev/null
[ "$code" -eq 0 ] || fail "the live run at the device's rate ended with $code"
grep -q "^run: streaming at the playback device's own rate$" "$work/device-rate.log" ||
    fail "the device's rate was not said"
grep -q '^systemaudio: 44100 Hz, ' "$report" 2>/dev/null || fail "the streams did not run at the device's rate"

if [ "$failures" -gt 0 ]; then
    exit 1
fi
echo "the live run said what it uses, ran and closed, and refused without a sound server"
