#!/usr/bin/env bash
# What a run ends with and says, with the real program, the test plug-in and real files, on the
# test session's display and Wine server (or a virtual display of the run's own), one table per
# kind:
#   - codes: each way a run can end, with its exit code and the line that says why;
#   - a full disk (a file system of 256 KiB for 400 KB of audio): exit code 11, said once with
#     the file's name, for a render, a run and a render into FLAC;
#   - a box of the plug-in that waits for an answer, before the window or after: said at once,
#     with its title, text and buttons; without a terminal the run ends once it has waited
#     KELVAN_RUN_BOX_SECONDS, and Ctrl+C ends the program instead of closing the box; at a
#     terminal the user's typed answer presses the button.
#   RunOutcomesTest.sh SOURCE_DIR BUILD_DIR
set -uo pipefail
root="$1"
build="$(cd "$2" && pwd)"
# shellcheck source=run-test-session.sh
source "$(dirname "${BASH_SOURCE[0]}")/run-test-session.sh"

le16() { printf "\\x$(printf %02x $(($1 & 255)))\\x$(printf %02x $((($1 >> 8) & 255)))"; }
le32() { le16 $(($1 & 65535)); le16 $((($1 >> 16) & 65535)); }
data_bytes() { od -An -tu4 --endian=little -j 40 -N 4 -- "$1" | tr -d ' \n'; }
# make_wav FILE FRAMES [CLAIMED]: 16-bit stereo noise at 44100 Hz; the header counts CLAIMED
# frames (default FRAMES).
make_wav() {
    local claimed="${3:-$2}"
    {
        printf 'RIFF'; le32 $((36 + 4 * claimed)); printf 'WAVEfmt '; le32 16
        le16 1; le16 2; le32 44100; le32 176400; le16 4; le16 16
        printf 'data'; le32 $((4 * claimed)); head -c $((4 * $2)) /dev/urandom
    } >"$1"
}
# alive PID: the process runs (a zombie that its parent has not reaped yet does not).
alive() { [ -r "/proc/$1/stat" ] && ! awk '{ exit $3 == "Z" ? 0 : 1 }' "/proc/$1/stat" 2>/dev/null; }

input="$work/in.wav"
make_wav "$input" 100000
short="$work/short.wav"
make_wav "$short" 50000 100000
example=(--plugin "$build/bin/example/$plugin_file")
test_plugin=(--plugin "$build/bin/plugin/$plugin_file")
kept="$work/kept.wav"
echo "an output of an earlier run" >"$kept"
kept_sum="$(sha256sum <"$kept")"

# Actions once the window is open, on the run's processes (the run is their subreaper).
kill_display() { kill -KILL "$(pgrep -P "$run" -x Xvfb | head -n1)"; }
kill_program() { kill -KILL "$(pgrep -P "$run" -x Kelvan.exe | head -n1)"; }

# outcome NAME CODE PATTERN ACTION [VAR=VALUE...] -- ARGS...: a run of run.sh ARGS with those
# variables ends with CODE, and a line of what it says matches the extended regular expression
# PATTERN. ACTION (or -) is done once the window is open. A function check_NAME, where there is
# one, checks the rest; the run's log is $work/NAME.log.
outcome() {
    local name="$1" code="$2" pattern="$3" action="$4"
    shift 4
    local settings=()
    while [ "$1" != -- ]; do
        settings+=("$1")
        shift
    done
    shift
    local log="$work/$name.log"
    env "${settings[@]}" bash "$root/scripts/run.sh" "$@" >"$log" 2>&1 </dev/null &
    run=$!
    if [ "$action" != - ]; then
        local shown=""
        for _ in $(seq 1 600); do
            grep -q 'the window "Kelvan" is open' "$log" && shown=1 && break
            kill -0 "$run" 2>/dev/null || break
            sleep 0.1
        done
        if [ -n "$shown" ]; then
            "$action"
        else
            fail "$name: no window"
        fi
    fi
    wait "$run"
    local got=$?
    cat "$log"
    [ "$got" -eq "$code" ] || fail "$name: the run ended with $got, not $code"
    grep -Eq -- "$pattern" "$log" || fail "$name: no line matches: $pattern"
    if declare -F "check_$name" >/dev/null; then
        "check_$name" "$log"
    fi
}
# no_line NAME LOG PATTERN: the log has no line that matches.
no_line() { grep -Eq -- "$3" "$2" && fail "$1: a line says: $(grep -E -- "$3" "$2" | head -n1)"; }

# The table of codes.
check_init_hang() {
    grep -q 'not returned from Init' "$1" || fail "init_hang: the program's notice was not said"
    grep -q '^kelvanctl: a box waits for an answer: "Kelvan": .* \[OK\] \[Cancel\]$' "$1" ||
        fail "init_hang: the program's box for the slow call was not said"
    no_line init_hang "$1" 'registered|demo driver'
    [ "$(sha256sum <"$kept")" = "$kept_sum" ] || fail "init_hang: the earlier output was changed"
}
check_killed() {
    no_line killed "$1" 'exited with code'
    grep -q "^run: note: $work/empty.wav holds no audio; the demo driver plays silence$" "$1" ||
        fail "killed: no note on the input without audio"
}
check_cut_short() {
    [ "$(data_bytes "$work/short-out.wav")" = $((4 * 50000)) ] ||
        fail "cut_short: the output counts $(data_bytes "$work/short-out.wav") bytes, not the 200000 the file holds"
}
check_mp3() {
    [ "$(soxi -t "$work/out.mp3")" = mp3 ] || fail "mp3: the output is not an MP3 file"
    # Not a terminal: the progress line is written once, not drawn over itself.
    grep -q $'\r' "$1" && fail "mp3: the progress line was drawn over itself in a log file"
}
check_ogg() { [ "$(soxi -t "$work/out.ogg")" = vorbis ] || fail "ogg: the output is no Ogg Vorbis file"; }
make_wav "$work/empty.wav" 0

outcome display_gone 10 '^run: the virtual display :[0-9]+ has gone; ending the run and every program it started$' \
    kill_display DISPLAY= -- --seconds 30 "${example[@]}"
outcome init_hang 8 '^kelvanctl: .*ending the program$' - \
    KELVAN_TEST_PLUGIN_FAULT_AT=0 KELVAN_TEST_PLUGIN_FAULT_CALL=3 KELVAN_TEST_PLUGIN_FAULT_KIND=10 \
    KELVAN_RUN_BOX_SECONDS=3 -- --seconds 30 --output "$kept" "${test_plugin[@]}"
outcome exit_in_render 7 '^kelvanctl: the render did not finish: the program ended by itself with exit code 5 after [0-9.]+ s of 2\.3 s(, before its window opened)?: the plug-in ended it, or crashed it$' - \
    KELVAN_TEST_PLUGIN_FAULT_AT=20 KELVAN_TEST_PLUGIN_FAULT_KIND=11 -- \
    --render --input "$input" --output "$work/exit.wav" "${test_plugin[@]}"
outcome killed 9 '^run: Kelvan\.exe was killed by signal 9 \(SIGKILL\): it ended without being closed$' \
    kill_program -- --seconds 60 --input "$work/empty.wav" "${example[@]}"
outcome cut_short 0 "^run: note: the header of $short counts 100000 frames, but the file holds 50000: it is cut short, and those 50000 are played$" - \
    -- --render --input "$short" --output "$work/short-out.wav" "${example[@]}"
outcome mp3 0 "^run: recording: $work/out\.mp3 \(2\.3 s of 16-bit stereo at 44100 Hz\)$" - \
    -- --render --input "$input" --output "$work/out.mp3" "${example[@]}"
outcome ogg 0 "^run: recording: $work/out\.ogg \(2\.3 s of 16-bit stereo at 44100 Hz\)$" - \
    -- --render --input "$input" --output "$work/out.ogg" "${example[@]}"

# The table of full disks: each row on a file system of its own, 256 KiB for 400 KB of audio.
# The WAV file holds what reached the disk, and its header counts exactly that: the input's
# first frames in a render, a whole number of frames in a run.
wav_on_disk() {
    local bytes size
    bytes="$(data_bytes "$2")"
    size="$(stat -c %s "$2")"
    if [ -z "$bytes" ] || [ "$bytes" -eq 0 ] || [ $((44 + bytes)) -ne "$size" ] ||
        [ $((bytes % 4)) -ne 0 ]; then
        fail "$1: the header counts ${bytes:-no} bytes of audio in a file of $size bytes"
    fi
}
said_once() {
    local said
    said="$(grep -c 'could not write its recording\|could not be written as' "$2")"
    [ "$said" -eq 1 ] || fail "$1: the failure was said $said times, not once"
}
check_full_render() {
    said_once full_render "$1"
    grep -q 'rendering 100 %\|rendered ' "$1" && fail "full_render: the render went on to the end"
    wav_on_disk full_render "$work/full_render/out.wav"
    cmp -s <(tail -c +45 "$work/full_render/out.wav") \
        <(tail -c +45 "$input" | head -c "$(data_bytes "$work/full_render/out.wav")") ||
        fail "full_render: the audio on disk is not the input's first frames"
}
check_full_run() {
    said_once full_run "$1"
    wav_on_disk full_run "$work/full_run/out.wav"
}
check_full_flac() {
    said_once full_flac "$1"
    [ "$(data_bytes "$build/out.render.wav")" = $((4 * 100000)) ] ||
        fail "full_flac: the kept recording does not hold the whole render"
    [ -z "$(ls -A "$work/full_flac")" ] || fail "full_flac: left on the full disk: $(ls -A "$work/full_flac")"
    rm -f "$build/out.render.wav"
}
full_disk() {
    mkdir -p "$work/$1"
    if mount -t tmpfs -o size=256k tmpfs "$work/$1"; then
        mounts+=("$work/$1")
        return 0
    fi
    fail "cannot mount a small file system for $1 (the test needs root)"
    return 1
}
windows_path() { local path="Z:${1//\//\\}"; printf '%s' "${path//\\/\\\\}"; }
full_disk full_render &&
    outcome full_render 11 "^kelvanctl: the demo driver could not write its recording $(windows_path "$work/full_render/out.wav") \(No space left on device\); the render stopped there$" - \
        -- --render --input "$input" --output "$work/full_render/out.wav" "${example[@]}"
full_disk full_run &&
    outcome full_run 11 "^kelvanctl: the demo driver could not write its recording $(windows_path "$work/full_run/out.wav") \(No space left on device\); closing the program$" - \
        -- --seconds 10 --output "$work/full_run/out.wav" "${example[@]}"
full_disk full_flac &&
    outcome full_flac 11 "^run: the recording could not be written as FLAC to $work/full_flac/out\.flac: .*; the whole recording is kept as WAV in $build/out\.render\.wav$" - \
        -- --render --input "$input" --output "$work/full_flac/out.flac" "${example[@]}"

# The table of boxes. Without a terminal (as every run above), a box waits 3 s here.
licence='^kelvanctl: a box waits for an answer: "Test plug-in notice": The test plug-in has something to say before it starts\. \[OK\]$'
question='^kelvanctl: a box waits for an answer: "Test plug-in question": Shall the test plug-in go on\? \[Yes\] \[No\]$'
check_licence() {
    grep -q '^kelvanctl: the box "Test plug-in notice" has waited 3 s for an answer, and there is no terminal to answer it at; ending the program$' "$1" ||
        fail "licence: the box that waited was not named"
    no_line licence "$1" 'no window "Kelvan" after'
}
check_question() {
    grep -q '^kelvanctl: the time is up, but the box "Test plug-in question" waits for an answer; the program is closed once it has one$' "$1" ||
        fail "question: the close did not wait for the answer"
    grep -q '^kelvanctl: the box "Test plug-in question" has waited 4 s for an answer' "$1" ||
        fail "question: the box that waited was not named"
}
# A licence box while the plug-in loads, in a run without a display (on the run's own).
outcome licence 12 "$licence" - DISPLAY= KELVAN_TEST_PLUGIN_NOTICE=getModule \
    KELVAN_RUN_BOX_SECONDS=3 -- --seconds 30 "${test_plugin[@]}"
# A question the plug-in asks on a thread of its own, a second after Init, in a run of 2 s.
outcome question 12 "$question" - KELVAN_TEST_PLUGIN_FAULT_AT=1000 KELVAN_TEST_PLUGIN_FAULT_CALL=7 \
    KELVAN_TEST_PLUGIN_FAULT_KIND=12 KELVAN_RUN_BOX_SECONDS=4 -- --seconds 2 "${test_plugin[@]}"
# Ctrl+C while the question waits: the program is ended, the box is not answered.
interrupt_at_box() {
    for _ in $(seq 1 100); do
        grep -q 'a box waits for an answer' "$work/interrupted.log" && break
        sleep 0.1
    done
    kill -INT "$run"
}
outcome interrupted 130 '^kelvanctl: asked to stop while the box "Test plug-in question" waits for an answer; ending the program$' \
    interrupt_at_box KELVAN_TEST_PLUGIN_FAULT_AT=500 KELVAN_TEST_PLUGIN_FAULT_CALL=7 \
    KELVAN_TEST_PLUGIN_FAULT_KIND=12 -- --seconds 30 "${test_plugin[@]}"
# answered NAME ANSWER PATTERN [VAR=VALUE...]: the same boxes at a terminal, where the user types
# ANSWER once the run asks; the run goes on and ends with 0.
answered() {
    local name="$1" answer="$2" pattern="$3"
    shift 3
    env "$@" python3 -B "$root/tests/scripts/at-terminal.py" "$work/$name.log" 'to answer "' "$answer" \
        bash "$root/scripts/run.sh" --seconds 3 "${test_plugin[@]}"
    local got=$?
    cat "$work/$name.log"
    [ "$got" -eq 0 ] || fail "$name: the run ended with $got, not 0"
    tr -d '\r' <"$work/$name.log" | grep -Eq -- "$pattern" || fail "$name: no line matches: $pattern"
    tr -d '\r' <"$work/$name.log" | grep -q "^kelvanctl: pressed \"$answer\" in the box" ||
        fail "$name: the answer was not pressed"
}
answered licence_at_terminal OK "$licence" KELVAN_TEST_PLUGIN_NOTICE=getModule
answered question_at_terminal No "$question" KELVAN_TEST_PLUGIN_FAULT_AT=1000 \
    KELVAN_TEST_PLUGIN_FAULT_CALL=7 KELVAN_TEST_PLUGIN_FAULT_KIND=12

if [ "$failures" -gt 0 ]; then
    exit 1
fi
echo "every run ended with its code and said why"
