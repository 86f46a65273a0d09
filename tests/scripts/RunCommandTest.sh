#!/usr/bin/env bash
# The run command as a user runs it, on the test session's display and Wine server (the test
# prefix, where the run registers the demo driver as "ASIO4ALL v2" until the end of the test):
#   - a render of a file of known content through the example effect, which at its settings
#     changes nothing: the output holds exactly the input's frames, sample for sample, and the
#     speed is said as a multiple of real time;
#   - files in other formats, made here with sox, are converted for the demo driver and rendered
#     at their own rate: a 16-bit FLAC file at 48000 Hz into a FLAC output, sample for sample; an
#     MP3 file with its decoded length; a 24-bit WAV file at 96000 Hz (played as float) with every
#     frame;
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

# render NAME INPUT OUTPUT: renders INPUT into OUTPUT through the example effect; answers whether
# it ended with 0.
render() {
    bash "$root/scripts/run.sh" --render --input "$2" --output "$3" \
        --plugin "$build/bin/example/dsp_dee.dll" >"$work/$1.log" 2>&1 </dev/null
    local code=$?
    cat "$work/$1.log"
    [ "$code" -eq 0 ] || fail "the $1 render ended with $code"
    [ "$code" -eq 0 ]
}
# decoded FILE: the file's samples as sox decodes them, 16-bit raw.
decoded() { sox -D -V1 "$1" -t raw -e signed-integer -b 16 -; }

flac_in="$work/noise.flac"
flac_out="$work/noise-out.flac"
sox -D -V1 -n -r 48000 -c 2 -b 16 "$flac_in" synth 1.7 whitenoise vol 0.7
if render flac "$flac_in" "$flac_out"; then
    [ "$(soxi -t "$flac_out")" = flac ] || fail "the FLAC output is not a FLAC file"
    [ "$(soxi -r "$flac_out")" = 48000 ] || fail "the FLAC output is at $(soxi -r "$flac_out") Hz"
    [ "$(soxi -s "$flac_out")" = "$(soxi -s "$flac_in")" ] ||
        fail "the FLAC output holds $(soxi -s "$flac_out") frames, the input $(soxi -s "$flac_in")"
    cmp -s <(decoded "$flac_in") <(decoded "$flac_out") ||
        fail "the FLAC output is not the FLAC input, sample for sample"
    grep -q "run: converting $flac_in (16-bit FLAC, 2 ch, 48000 Hz) to 16-bit PCM WAV" \
        "$work/flac.log" || fail "the conversion was not said"
    grep -q "run: recording: $flac_out (1.7 s of 16-bit stereo at 48000 Hz)" "$work/flac.log" ||
        fail "the FLAC recording was not said"
fi

mp3_in="$work/tone.mp3"
mp3_out="$work/tone-out.wav"
sox -D -V1 -n -r 44100 -c 2 "$mp3_in" synth 1.2 sine 440 vol 0.5
if render mp3 "$mp3_in" "$mp3_out"; then
    decoded_bytes="$(decoded "$mp3_in" | wc -c)"
    [ "$(data_bytes "$mp3_out")" = "$decoded_bytes" ] ||
        fail "the MP3's output counts $(data_bytes "$mp3_out") bytes, its decoding $decoded_bytes"
    [ "$(soxi -r "$mp3_out")" = 44100 ] || fail "the MP3's output is at $(soxi -r "$mp3_out") Hz"
fi

deep_in="$work/deep.wav"
deep_out="$work/deep-out.wav"
sox -D -V1 -n -r 96000 -c 2 -b 24 "$deep_in" synth 0.9 sine 1000 vol 0.5
if render deep "$deep_in" "$deep_out"; then
    [ "$(soxi -r "$deep_out")" = 96000 ] || fail "the 24-bit output is at $(soxi -r "$deep_out") Hz"
    [ "$(soxi -s "$deep_out")" = "$(soxi -s "$deep_in")" ] ||
        fail "the 24-bit output holds $(soxi -s "$deep_out") frames, the input $(soxi -s "$deep_in")"
    grep -q "to 32-bit float WAV" "$work/deep.log" || fail "the 24-bit file was not played as float"
fi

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
