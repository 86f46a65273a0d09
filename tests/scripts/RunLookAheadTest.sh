#!/usr/bin/env bash
# Renders through plug-ins that delay their stream, with the run command as a user runs it, on
# the test session's display and Wine server. The test plug-in passes the audio through
# unchanged, delayed:
#   - by holding frames back (a look-ahead: it answers fewer frames than it was given at first,
#     none while it holds fewer than its delay): the output is the input, sample for sample, of
#     the same length, from its first frame on, whether the delay is a part of a block, whole
#     blocks or a second;
#   - by putting zeros ahead of its stream (answering the frame count throughout): the render
#     cannot tell such zeros from the song, so the output is the input behind those zeros, of the
#     input's length.
# A plug-in that holds everything back (it answers 0 throughout) gets 60 s of silence behind the
# input and no more: the output holds nothing, and the run says so and ends with 1.
#   RunLookAheadTest.sh SOURCE_DIR BUILD_DIR
set -uo pipefail
root="$1"
build="$(cd "$2" && pwd)"
# shellcheck source=run-test-session.sh
source "$(dirname "${BASH_SOURCE[0]}")/run-test-session.sh"

le16() { printf "\\x$(printf %02x $(($1 & 255)))\\x$(printf %02x $((($1 >> 8) & 255)))"; }
le32() { le16 $(($1 & 65535)); le16 $((($1 >> 16) & 65535)); }
# 16-bit stereo noise at 44100 Hz, so that a frame lost, doubled or moved shows.
frames=100000  # 2.3 s, not a whole number of blocks
input="$work/noise.wav"
{
    printf 'RIFF'; le32 $((36 + 4 * frames)); printf 'WAVEfmt '; le32 16
    le16 1; le16 2; le32 44100; le32 176400; le16 4; le16 16
    printf 'data'; le32 $((4 * frames)); head -c $((4 * frames)) /dev/urandom
} >"$input"
audio() { tail -c +45 "$1"; }
data_bytes() { od -An -tu4 --endian=little -j 40 -N 4 -- "$1" | tr -d ' \n'; }

# name | the test plug-in's variable | frames of zeros the output starts with, or held: nothing
# comes out
cases=(
    "look-ahead of 100 frames|KELVAN_TEST_PLUGIN_LOOKAHEAD=100|0"
    "look-ahead of 7680 frames, 15 whole blocks|KELVAN_TEST_PLUGIN_LOOKAHEAD=7680|0"
    "look-ahead of 1 s|KELVAN_TEST_PLUGIN_LOOKAHEAD=44100|0"
    "1000 frames of zeros ahead|KELVAN_TEST_PLUGIN_ZERO_DELAY=1000|1000"
    "everything held back|KELVAN_TEST_PLUGIN_ANSWER=0|held"
)
for row in "${cases[@]}"; do
    IFS='|' read -r name variable zeros <<<"$row"
    log="$work/${name//[^a-z0-9]/-}.log"
    output="$work/out.wav"
    env "$variable" bash "$root/scripts/run.sh" --render --input "$input" --output "$output" \
        --plugin "$build/bin/plugin/$plugin_file" >"$log" 2>&1 </dev/null
    code=$?
    cat "$log"
    if [ "$zeros" = held ]; then
        [ "$code" -eq 1 ] || fail "$name: the render ended with $code, not 1"
        [ "$(data_bytes "$output")" = 0 ] ||
            fail "$name: the output counts $(data_bytes "$output") bytes of audio, not none"
        grep -q "^run: the output holds 0 frames, the input $frames$" "$log" ||
            fail "$name: the short output was not said"
        grep -q '^kelvanctl: the plug-in gave back 0.0 s of the 2.3 s of audio; it had not given back the rest when the render ended$' \
            "$log" || fail "$name: what the plug-in held back was not said"
        continue
    fi
    if [ "$code" -ne 0 ]; then
        fail "$name: the render ended with $code"
        continue
    fi
    [ "$(data_bytes "$output")" = $((4 * frames)) ] ||
        fail "$name: the output counts $(data_bytes "$output") bytes of audio, the input $((4 * frames))"
    cmp -s <(head -c $((4 * zeros)) /dev/zero; audio "$input" | head -c $((4 * (frames - zeros)))) \
        <(audio "$output") ||
        fail "$name: the output is not the input behind $zeros frames of zeros, sample for sample"
    grep -q 'rendered 2.3 s of audio' "$log" || fail "$name: the render's end was not said"
done

if [ "$failures" -gt 0 ]; then
    exit 1
fi
echo "every render through a plug-in that delays kept the whole input, from its first frame, and" \
    "one that gives nothing back was said to"
