#!/usr/bin/env bash
# The run command's live audio through JACK, as a user runs it, on a jackd of the test's own
# (dummy backend, 256 frames at 48000 Hz) and the test session's display and Wine server:
#   - with a JACK server, --live takes the JACK driver, says so with the server's period, rate
#     and the latency to expect, connects the driver's client to the system's first two capture
#     and playback ports, runs the program and ends with its exit code 0;
#   - --no-jack takes the system's sound server even then (none here: it says so and fails);
#   - without a JACK server, --jack says so and ends with 1, and --live goes to the system's
#     sound server.
#   RunJackTest.sh SOURCE_DIR BUILD_DIR
set -uo pipefail
root="$1"
build="$(cd "$2" && pwd)"
# shellcheck source=run-test-session.sh
source "$(dirname "${BASH_SOURCE[0]}")/run-test-session.sh"
client="$(product_name "$build" JACK_CLIENT_NAME)" || exit 1
export JACK_DEFAULT_SERVER="kelvan-run-tests-$$"
# No sound server: only JACK can serve a live run here.
export PULSE_SERVER="unix:$build/pulse/none"
mkdir -p "$work/home"
HOME="$work/home" setsid jackd -n "$JACK_DEFAULT_SERVER" -d dummy -r 48000 -p 256 </dev/null \
    >"$work/jackd.log" 2>&1 &
jackd=$!
stop_jackd() {
    kill "$jackd" 2>/dev/null && wait "$jackd" 2>/dev/null
}
trap 'stop_jackd; finish' EXIT
for _ in $(seq 1 100); do
    jack_lsp >/dev/null 2>&1 && break
    sleep 0.05
done

bash "$root/scripts/run.sh" --live --seconds 4 --plugin "$build/bin/example/$plugin_file" \
    >"$work/jack.log" 2>&1 </dev/null &
run=$!
connected=""
for _ in $(seq 1 600); do
    connected="$(jack_lsp -c 2>/dev/null)"
    grep -q "^$client:out_2$" <<<"$connected" && sleep 0.5 && connected="$(jack_lsp -c 2>/dev/null)" &&
        break
    sleep 0.1
done
wait "$run"
code=$?
cat "$work/jack.log"
echo "$connected" >"$work/connections.log"
[ "$code" -eq 0 ] || fail "the live run through JACK ended with $code"
grep -q '^run: live audio through JACK (jackd): 256 frames at 48000 Hz' "$work/jack.log" ||
    fail "the run did not say it took JACK, with the server's period and rate"
grep -q '^run: expected latency from input to output: 768 frames (16.0 ms)' "$work/jack.log" ||
    fail "the run did not say the latency to expect"
grep -q 'run: Kelvan exited with code 0$' "$work/jack.log" || fail "no exit code 0 said"
for pair in "capture_1 in_1" "capture_2 in_2"; do
    read -r system own <<<"$pair"
    grep -A2 "^system:$system$" <<<"$connected" | grep -q "^   $client:$own$" ||
        fail "system:$system was not connected to $client:$own"
done
for pair in "playback_1 out_1" "playback_2 out_2"; do
    read -r system own <<<"$pair"
    grep -A2 "^$client:$own$" <<<"$connected" | grep -q "^   system:$system$" ||
        fail "$client:$own was not connected to system:$system"
done

bash "$root/scripts/run.sh" --live --no-jack --seconds 2 >"$work/no-jack.log" 2>&1 </dev/null
code=$?
cat "$work/no-jack.log"
[ "$code" -ne 0 ] || fail "--no-jack without a sound server ended with 0"
grep -q 'through JACK' "$work/no-jack.log" && fail "--no-jack went through JACK"
grep -q '^run: --live: no sound server is running' "$work/no-jack.log" ||
    fail "--no-jack did not look for the sound server"

stop_jackd
bash "$root/scripts/run.sh" --live --jack --seconds 2 >"$work/jack-none.log" 2>&1 </dev/null
code=$?
cat "$work/jack-none.log"
[ "$code" -eq 1 ] || fail "--jack without a JACK server ended with $code, not 1"
grep -q '^run: --jack: no JACK server answers' "$work/jack-none.log" ||
    fail "--jack without a JACK server did not say so"
bash "$root/scripts/run.sh" --live --seconds 2 >"$work/none.log" 2>&1 </dev/null
code=$?
cat "$work/none.log"
[ "$code" -ne 0 ] || fail "--live without any server ended with 0"
grep -q '^run: no JACK server answers: live audio through the system' "$work/none.log" ||
    fail "--live without a JACK server did not say it takes the system's sound server"

if [ "$failures" -gt 0 ]; then
    exit 1
fi
echo "the live run took JACK when it answered, said what it expects, and took it only then"
