#!/usr/bin/env bash
# The run command as a user runs it, on the test session's display and Wine server (the test
# prefix, where the run registers the demo driver as "ASIO4ALL v2" until the end of the test):
#   - a render of a file of known content through the example effect, which at its settings
#     changes nothing: the output holds exactly the input's frames, sample for sample, and the
#     speed is said as a multiple of real time;
#   - a run stopped by a signal closes the program through the run tool (exit code 0), keeps a
#     valid recording and ends with the signal's status.
#   RunCommandTest.sh SOURCE_DIR BUILD_DIR
set -uo pipefail
root="$1"
build="$(cd "$2" && pwd)"
# shellcheck source=run-test-session.sh
source "$(dirname "${BASH_SOURCE[0]}")/run-test-session.sh"

le16() { printf "\\x$(printf %02x $(($1 & 255)))\\x$(printf %02x $((($1 >> 8) & 255)))"; }
le32() { le16 $(($1 & 65535)); le16 $((($1 >> 16) & 65535)); }
data_bytes() { od -An -tu4 --endian=little -j 40 -N 4 -- "$1" | tr -d ' \n'; }

# 100000 frames of 16-bit stereo noise: not a whole number of blocks, and every sample different
# from its neighbours, so a frame lost, doubled or moved shows.
frames=100000
input="$work/in.wav"
{
    printf 'RIFF'; le32 $((36 + 4 * frames)); printf 'WAVEfmt '; le32 16
    le16 1; le16 2; le32 44100; le32 176400; le16 4; le16 16
    printf 'data'; le32 $((4 * frames)); head -c $((4 * frames)) /dev/urandom
} >"$input"
output="$work/out.wav"
echo "stale, from an earlier run" >"$output"

bash "$root/scripts/run.sh" --render --input "$input" --output "$output" \
    --plugin "$build/bin/example/dsp_dee.dll" >"$work/render.log" 2>&1 </dev/null
code=$?
cat "$work/render.log"
[ "$code" -eq 0 ] || fail "the render ended with $code"
[ "$(data_bytes "$output")" = $((4 * frames)) ] ||
    fail "the output counts $(data_bytes "$output") bytes of audio, the input $((4 * frames))"
[ "$(stat -c %s "$output")" -eq $((44 + 4 * frames)) ] || fail "the output file has the wrong size"
cmp -s <(tail -c +45 "$input") <(tail -c +45 "$output") ||
    fail "the output is not the input, sample for sample"
grep -q 'rendered 2.3 s of audio in [0-9.]* s, [0-9.]* times real time' "$work/render.log" ||
    fail "the speed was not said"
grep -q 'run: Kelvan exited with code 0$' "$work/render.log" || fail "no exit code 0 said"

# A run that would go on for a minute, ended by a signal once its window is open.
recording="$work/stopped.wav"
bash "$root/scripts/run.sh" --seconds 60 --output "$recording" \
    --plugin "$build/bin/example/dsp_dee.dll" >"$work/stop.log" 2>&1 </dev/null &
run=$!
for _ in $(seq 1 600); do
    grep -q 'the window "Kelvan" is open' "$work/stop.log" && break
    kill -0 "$run" 2>/dev/null || break
    sleep 0.1
done
sleep 1 # a second of audio
kill -TERM "$run"
wait "$run"
code=$?
cat "$work/stop.log"
[ "$code" -eq 143 ] || fail "the stopped run ended with $code, not 143"
grep -q 'run: interrupted; closing Kelvan' "$work/stop.log" || fail "the stop was not said"
grep -q 'run: Kelvan exited with code 0$' "$work/stop.log" ||
    fail "the program was not closed in order"
bytes="$(data_bytes "$recording")"
if [ -z "$bytes" ] || [ "$bytes" -lt 44100 ] ||
    [ $((44 + bytes)) -gt "$(stat -c %s "$recording")" ]; then
    fail "the stopped run's recording is not a valid file with its audio (${bytes:-no} bytes)"
fi
[ -e "$build/run.lock" ] && fail "the run left its lock behind"

if [ "$failures" -gt 0 ]; then
    exit 1
fi
echo "the render and the stopped run did what they should"
