#!/usr/bin/env bash
# The run command as a user runs it, on the test session's display and Wine server (the test
# prefix, where the run registers the demo driver under the program's driver name until the end
# of the test):
#   - after the run itself was killed (kill -9), the next run ends what the killed one left
#     running in the prefix before it starts; a killed run's virtual display goes with it;
#   - a render of a file of known content through the example effect, which at its settings
#     changes nothing: the output holds exactly the input's frames, sample for sample, and the
#     speed is said as a multiple of real time;
#   - files in other formats, made here with sox, are converted for the demo driver and rendered
#     at their own rate: a 16-bit FLAC file at 48000 Hz into a FLAC output, sample for sample; an
#     MP3 file with its decoded length; a 24-bit WAV file at 96000 Hz (played as float) with every
#     frame;
#   - a run stopped by a signal closes the program through the run tool (exit code 0), keeps a
#     valid recording and ends with the signal's status;
#   - a render through a plug-in that crashes prints the program's notice, with the second it
#     crashed at, and ends with 8;
#   - a Wine server that dies ends the run within 10 s (exit code 10), with every process it
#     started (in a prefix of its own: the test session's server is not the test's to kill).
# The other codes, the full disk and the boxes are RunOutcomesTest's.
#   RunCommandTest.sh SOURCE_DIR BUILD_DIR
set -uo pipefail
root="$1"
build="$(cd "$2" && pwd)"
# shellcheck source=run-test-session.sh
source "$(dirname "${BASH_SOURCE[0]}")/run-test-session.sh"

le16() { printf "\\x$(printf %02x $(($1 & 255)))\\x$(printf %02x $((($1 >> 8) & 255)))"; }
le32() { le16 $(($1 & 65535)); le16 $((($1 >> 16) & 65535)); }
data_bytes() { od -An -tu4 --endian=little -j 40 -N 4 -- "$1" | tr -d ' \n'; }
# make_wav FILE FRAMES: 16-bit stereo noise at 44100 Hz, every sample different from its
# neighbours, so a frame lost, doubled or moved shows.
make_wav() {
    {
        printf 'RIFF'; le32 $((36 + 4 * $2)); printf 'WAVEfmt '; le32 16
        le16 1; le16 2; le32 44100; le32 176400; le16 4; le16 16
        printf 'data'; le32 $((4 * $2)); head -c $((4 * $2)) /dev/urandom
    } >"$1"
}
# start_run LOG ARGS...: the run in the background, its pid in run.
start_run() {
    local log="$1"
    shift
    bash "$root/scripts/run.sh" "$@" >"$log" 2>&1 </dev/null &
    run=$!
}
# wait_for LOG TEXT: until the run's log says TEXT (answers 1 if the run ended or 60 s passed).
wait_for() {
    for _ in $(seq 1 600); do
        grep -q "$2" "$1" && return 0
        kill -0 "$run" 2>/dev/null || return 1
        sleep 0.1
    done
    return 1
}
# alive PID: the process runs (a zombie that its parent has not reaped yet does not).
alive() { [ -r "/proc/$1/stat" ] && ! awk '{ exit $3 == "Z" ? 0 : 1 }' "/proc/$1/stat" 2>/dev/null; }
# child NAME: the pid of the run's child process of that name. The run is the subreaper of what
# it starts, so Wine's processes are its children however Wine forks them.
child() { pgrep -P "$run" -x "$1" | head -n1; }
# expect_end LOG CODE: waits for the run and checks its exit code.
expect_end() {
    wait "$run"
    local code=$?
    cat "$1"
    [ "$code" -eq "$2" ] || fail "$(basename "$1" .log): the run ended with $code, not $2"
}
plugin=(--plugin "$build/bin/example/$plugin_file")

# The run itself killed: its program goes on, and the next run ends it first.
start_run "$work/killed.log" --seconds 60 "${plugin[@]}"
wait_for "$work/killed.log" 'the window "Kelvan" is open' || fail "killed run: no window"
left="$(child Kelvan.exe)"
killed=$run
kill -KILL "$run"
wait "$run" 2>/dev/null
alive "$left" || fail "killed run: its program did not outlive it (no case to test)"

# The render, right after: 100000 frames, not a whole number of blocks.
frames=100000
input="$work/in.wav"
make_wav "$input" "$frames"
output="$work/out.wav"
echo "stale, from an earlier run" >"$output"
start_run "$work/render.log" --render --input "$input" --output "$output" "${plugin[@]}"
expect_end "$work/render.log" 0
grep -q "^run: an earlier run (process $killed) was killed; ending what it left running: .*Kelvan.exe ($left)" \
    "$work/render.log" || fail "the killed run's program was not said to be ended"
alive "$left" && fail "the killed run's program still runs"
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
        --plugin "$build/bin/example/$plugin_file" >"$work/$1.log" 2>&1 </dev/null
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

# A run without a display, killed: its virtual display goes with it.
(unset DISPLAY; start_run "$work/headless.log" --seconds 60 "${plugin[@]}"; echo "$run" >"$work/headless.pid"; wait "$run")&
headless=$!
for _ in $(seq 1 100); do [ -s "$work/headless.pid" ] && break; sleep 0.1; done
run="$(cat "$work/headless.pid")"
wait_for "$work/headless.log" 'the window "Kelvan" is open' || fail "headless: no window"
xvfb="$(child Xvfb)"
[ -n "$xvfb" ] || fail "headless: no virtual display of the run's own"
kill -KILL "$run"
wait "$headless" 2>/dev/null
for _ in $(seq 1 30); do alive "$xvfb" || break; sleep 0.1; done
alive "$xvfb" && fail "the killed run's virtual display still runs"

# A run that would go on for a minute, ended by a signal once its window is open.
recording="$work/stopped.wav"
start_run "$work/stop.log" --seconds 60 --output "$recording" "${plugin[@]}"
wait_for "$work/stop.log" 'the window "Kelvan" is open' || fail "stop: no window"
sleep 1 # a second of audio
kill -TERM "$run"
expect_end "$work/stop.log" 143
grep -q 'run: interrupted; closing Kelvan' "$work/stop.log" || fail "the stop was not said"
grep -q 'run: Kelvan exited with code 0$' "$work/stop.log" ||
    fail "the program was not closed in order"
bytes="$(data_bytes "$recording")"
if [ -z "$bytes" ] || [ "$bytes" -lt 44100 ] ||
    [ $((44 + bytes)) -gt "$(stat -c %s "$recording")" ]; then
    fail "the stopped run's recording is not a valid file with its audio (${bytes:-no} bytes)"
fi

# A render through a plug-in that crashes in its 100th block: the program's notice is printed,
# with the second it came at, and the render ends with 8.
KELVAN_TEST_PLUGIN_FAULT_AT=100 start_run "$work/fault.log" --render --input "$input" \
    --output "$work/fault.wav" --plugin "$build/bin/plugin/$plugin_file"
expect_end "$work/fault.log" 8
grep -q "^kelvanctl: Kelvan notice (plug-in faulted): Kelvan's effect plug-in crashed in ModifySamples: exception 0xC0000005 (access violation). That was 1.2 s into the audio.$" \
    "$work/fault.log" || fail "fault: the notice was not printed with its second"
grep -q '^kelvanctl:   Kelvan has switched the plug-in off' "$work/fault.log" ||
    fail "fault: the notice's other lines were not printed"
grep -q '^kelvanctl: the plug-in did not process all of the audio (see the notice above)$' \
    "$work/fault.log" || fail "fault: the failed render was not said"

# A plug-in stuck in its 50th block, and Ctrl+C: the program is closed all the same, within 10 s,
# and ends with its exit code for a plug-in that stopped responding (20). 10: TP_Hangs.
KELVAN_TEST_PLUGIN_FAULT_AT=50 KELVAN_TEST_PLUGIN_FAULT_KIND=10 start_run "$work/hang.log" \
    --seconds 60 --plugin "$build/bin/plugin/$plugin_file"
wait_for "$work/hang.log" 'stopped responding in ModifySamples' || fail "hang: no notice"
interrupted=$SECONDS
kill -INT "$run"
expect_end "$work/hang.log" 130
[ $((SECONDS - interrupted)) -le 10 ] || fail "hang: the close took $((SECONDS - interrupted)) s"
grep -q 'run: Kelvan exited with code 20$' "$work/hang.log" ||
    fail "hang: the program did not end with its exit code for a stuck plug-in"

# A render through a plug-in stuck in its 50th block: the program switches it off, its notice
# says from which second, and the render ends with 8.
KELVAN_TEST_PLUGIN_FAULT_AT=50 KELVAN_TEST_PLUGIN_FAULT_KIND=10 start_run "$work/stuck.log" \
    --render --input "$input" --output "$work/stuck.wav" --plugin "$build/bin/plugin/$plugin_file"
expect_end "$work/stuck.log" 8
grep -q "^kelvanctl: Kelvan notice (plug-in faulted): .*stopped responding in ModifySamples.* That was 0.6 s into the audio.$" \
    "$work/stuck.log" || fail "stuck render: the notice was not printed with its second"
grep -q '^kelvanctl: the render has stood still for 1 s at 0.6 s of 2.3 s: the plug-in does not return$' \
    "$work/stuck.log" || fail "stuck render: the standstill was not said"

# Without a display, a plug-in that crashes in its 10th block: the notice is printed, and the
# screenshot shows it over the window.
(unset DISPLAY; KELVAN_TEST_PLUGIN_FAULT_AT=10 bash "$root/scripts/run.sh" --seconds 2 \
    --plugin "$build/bin/plugin/$plugin_file" >"$work/notice.log" 2>&1 </dev/null)
code=$?
cat "$work/notice.log"
[ "$code" -eq 8 ] || fail "notice: the run ended with $code, not 8"
grep -q "^kelvanctl: Kelvan notice (plug-in faulted): Kelvan's effect plug-in crashed in ModifySamples" \
    "$work/notice.log" || fail "notice: the notice was not printed"
grep -q '^kelvanctl: screenshot saved to .*, with "Kelvan" open over the window$' \
    "$work/notice.log" || fail "notice: the screenshot does not show the notice"

# A Wine server that dies under the run, in a prefix of the test's own: the test prefix seen
# through an overlay, so that nothing reaches the session's.
prefix="$work/prefix"
mkdir -p "$prefix" "$work/upper" "$work/overlay-work"
if mount -t overlay overlay -o "lowerdir=$KELVAN_WINEPREFIX,upperdir=$work/upper,workdir=$work/overlay-work" "$prefix"; then
    mounts+=("$prefix")
    KELVAN_WINEPREFIX="$prefix" start_run "$work/server.log" --seconds 60 "${plugin[@]}"
    wait_for "$work/server.log" 'the window "Kelvan" is open' || fail "server: no window"
    kill -KILL "$(pgrep -P "$run" wineserver32 || pgrep -P "$run" wineserver)"
    killed_at=$SECONDS
    for _ in $(seq 1 150); do kill -0 "$run" 2>/dev/null || break; sleep 0.1; done
    [ $((SECONDS - killed_at)) -le 10 ] || fail "server: the run did not end within 10 s"
    kill -KILL "$run" 2>/dev/null
    expect_end "$work/server.log" 10
    grep -q "^run: the Wine server of $prefix has gone; ending the run and every program it started$" \
        "$work/server.log" || fail "server: the loss was not said"
    remaining="$(grep -l "WINEPREFIX=$prefix" /proc/[0-9]*/environ 2>/dev/null | tr '\n' ' ')"
    [ -z "$remaining" ] || fail "server: processes of the run are left: $remaining"
else
    fail "cannot mount an overlay for the Wine server case (the test needs root)"
fi

[ -s "$build/run.lock" ] && fail "the run left its token in its lock"
flock -n "$build/run.lock" true || fail "the run's lock is still held"

if [ "$failures" -gt 0 ]; then
    exit 1
fi
echo "the kills, the renders, the stopped run, the lost Wine server and the full disk did what" \
    "they should"
