#!/usr/bin/env bash
# The run command refuses what would not work before anything starts: each bad invocation gives
# one line and a nonzero exit, and neither the set-up, the build nor Wine has run. Stand-ins for
# those commands, first on the PATH, record whether anything tried to start them.
#   RunRefusalsTest.sh SOURCE_DIR
set -uo pipefail
root="$1"
work="$(mktemp -d)"
trap '[ -n "${read_only:-}" ] && mountpoint -q "$read_only" && umount "$read_only"; rm -rf "$work"' EXIT

fakes="$work/fakebin"
mkdir -p "$fakes"
for tool in cmake ninja dpkg-query dpkg apt-get sudo wine wineserver wineboot Xvfb; do
    printf '#!/bin/sh\necho %s >>"%s/started"\nexit 1\n' "$tool" "$work" >"$fakes/$tool"
    chmod +x "$fakes/$tool"
done

# Fixtures. make_wav FILE TAG CHANNELS BITS DATA_BYTES: a plain WAV header at 44100 Hz and that
# many zero bytes of audio.
le16() { printf "\\x$(printf %02x $(($1 & 255)))\\x$(printf %02x $((($1 >> 8) & 255)))"; }
le32() { le16 $(($1 & 65535)); le16 $((($1 >> 16) & 65535)); }
make_wav() {
    local align=$(($3 * $4 / 8))
    {
        printf 'RIFF'; le32 $((36 + $5)); printf 'WAVEfmt '; le32 16
        le16 "$2"; le16 "$3"; le32 44100; le32 $((44100 * align)); le16 "$align"; le16 "$4"
        printf 'data'; le32 "$5"; head -c "$5" /dev/zero
    } >"$1"
}
# make_pe FILE MACHINE CHARACTERISTICS: the headers of a Windows executable file.
make_pe() {
    {
        printf 'MZ'; head -c 58 /dev/zero; le32 64
        printf 'PE\0\0'; le16 "$2"; head -c 16 /dev/zero; le16 "$3"; head -c 40 /dev/zero
    } >"$1"
}
good="$work/good.wav"; make_wav "$good" 1 2 16 4000
empty="$work/empty.wav"; make_wav "$empty" 1 2 16 0
mp3wav="$work/mp3-in-wav.wav"; make_wav "$mp3wav" 85 2 16 100
wide="$work/65ch.wav"; make_wav "$wide" 1 65 16 1300
text="$work/notes.txt"; echo "not audio" >"$text"
notwav="$work/notes.wav"; echo "not audio" >"$notwav"
# make_rate_wav FILE RATE: a second of 16-bit mono silence at that rate.
make_rate_wav() {
    {
        printf 'RIFF'; le32 $((36 + 2 * $2)); printf 'WAVEfmt '; le32 16
        le16 1; le16 1; le32 "$2"; le32 $((2 * $2)); le16 2; le16 16
        printf 'data'; le32 $((2 * $2)); head -c $((2 * $2)) /dev/zero
    } >"$1"
}
slow="$work/7999.wav"; make_rate_wav "$slow" 7999
fast="$work/192001.wav"; make_rate_wav "$fast" 192001
slow_flac="$work/4000.flac"; sox -n -r 4000 -c 2 -b 16 "$slow_flac" trim 0 0.1
pe64="$work/plugin64.dll"; make_pe "$pe64" 0x8664 0x2022
exe="$work/program.exe"; make_pe "$exe" 0x14c 0x0102
folder="$work/a folder"; mkdir -p "$folder"
missing="$work/missing.wav"
build="$work/build"
odd_build="$work/odd-build"; mkdir -p "$odd_build/bin/dsp_dee.dll"
busy_build="$work/busy-build"; mkdir -p "$busy_build"
# A run's own files, and a place for the output that is one of them.
own_build="$work/own-build"; mkdir -p "$own_build/bin" "$own_build/run-prefix/drive_c"
own_recording="$own_build/bin/demo-recording.wav"; make_wav "$own_recording" 1 2 16 4000
make_wav "$own_build/run-recording.wav" 1 2 16 4000
flac_in="$work/song.flac"; sox -n -r 44100 -c 2 -b 16 "$flac_in" trim 0 0.1
plugin32="$work/plugins/x.dll"; mkdir -p "$work/plugins"; make_pe "$plugin32" 0x14c 0x2102
plugin_sum="$(sha256sum <"$plugin32")"
# Where the run cannot keep its build folder: a file, a file system mounted read-only (for root,
# who writes where the permissions say no), a folder without write permission (for others).
not_a_folder="$work/build-file"; echo "a file" >"$not_a_folder"
read_only="$work/read-only"; mkdir -p "$read_only"
if [ "$(id -u)" -eq 0 ]; then
    mount -t tmpfs -o ro,size=64k tmpfs "$read_only" || read_only=""
else
    chmod 555 "$read_only"
fi
# Folders where the run writes files of its own.
folder_build="$work/folder-build"; mkdir -p "$folder_build/kelvan-window.bmp"
recording_build="$work/recording-build"; mkdir -p "$recording_build/bin/demo-recording.wav"
convert_build="$work/convert-build"; mkdir -p "$convert_build/run-input.wav"

failures=0
# refused CODE LINE [VAR=VALUE...] -- ARGS...: the run ends with CODE and says LINE on standard
# error, nothing else, and starts nothing.
refused() {
    local code="$1" line="$2"
    shift 2
    local settings=()
    while [ "$1" != -- ]; do
        settings+=("$1")
        shift
    done
    shift
    rm -f "$work/started"
    local lock_before
    lock_before="$(cat "$build/run.lock" 2>/dev/null)"
    env -u KELVAN_RUN_SECONDS -u KELVAN_DEMO_INPUT -u KELVAN_DEMO_RECORDING \
        -u KELVAN_DEMO_SAMPLE_TYPE -u KELVAN_WINEPREFIX -u KELVAN_DEMO_LOOP \
        -u KELVAN_RUN_BOX_SECONDS -u DISPLAY PATH="$fakes:$PATH" \
        KELVAN_BUILD="$build" "${settings[@]}" \
        bash "$root/scripts/run.sh" "$@" >"$work/out" 2>"$work/err" </dev/null
    local got=$?
    local said
    said="$(cat "$work/err")"
    if [ "$got" -ne "$code" ] || [ "$said" != "$line" ] || [ -s "$work/out" ] ||
        [ -e "$work/started" ] ||
        [ "$(cat "$build/run.lock" 2>/dev/null)" != "$lock_before" ]; then
        echo "FAILED: ${settings[*]} run.sh $*"
        echo "  expected exit $code and: $line"
        echo "  got exit $got and: $said"
        [ -s "$work/out" ] && echo "  and on standard output: $(head -c 300 "$work/out")"
        [ -e "$work/started" ] && echo "  and it started: $(tr '\n' ' ' <"$work/started")"
        failures=$((failures + 1))
    fi
}

see="(see scripts/run.sh --help)"
cannot="the demo driver cannot play it:"
only="(16-bit PCM and 32-bit float only)"
refused 2 "run: unknown option --bogus $see" -- --bogus
refused 2 "run: unknown option input.wav $see" -- input.wav
refused 2 "run: --input needs a value $see" -- --input
refused 2 "run: --output needs a value $see" -- --output=
refused 2 "run: --float32 takes no value" -- --float32=yes
refused 2 "run: --seconds must be a positive number of seconds, not \"abc\"" -- --seconds abc
refused 2 "run: --seconds must be a positive number of seconds, not \"-1\"" -- --seconds -1
refused 2 "run: --seconds must be a positive number of seconds, not \"0.0\"" -- --seconds=0.0
refused 2 "run: --seconds must be a positive number of seconds, not \"nan\"" -- --seconds nan
refused 2 "run: --seconds must be a positive number of seconds, not \"inf\"" -- --seconds inf
# Any way of writing a number is read as one; more than 23 days is refused.
refused 2 "run: --seconds must be at most 1987200 seconds (23 days), not \"1e9\"" -- --seconds 1e9
refused 2 "run: --seconds must be at most 1987200 seconds (23 days), not \"2000000\"" \
    -- --seconds 2000000
refused 2 "run: --seconds must be at most 1987200 seconds (23 days), not \"99999999999999999999\"" \
    -- --seconds 99999999999999999999
refused 2 "run: KELVAN_RUN_BOX_SECONDS must be a positive number of seconds, not \"soon\"" \
    KELVAN_RUN_BOX_SECONDS=soon --
refused 2 "run: KELVAN_DEMO_LOOP must be 0 (play the file once) or 1 (repeat it), not \"no\"" \
    KELVAN_DEMO_LOOP=no --
refused 2 "run: KELVAN_RUN_SECONDS must be a positive number of seconds, not \"abc\"" \
    KELVAN_RUN_SECONDS=abc --
refused 2 "run: KELVAN_RUN_SECONDS must be a positive number of seconds, not \"-1\"" \
    KELVAN_RUN_SECONDS=-1 --
# The option wins over the variable: the next check is the one that refuses.
refused 2 "run: --input $missing: no such file" KELVAN_RUN_SECONDS=abc -- --seconds 2 \
    --input "$missing"
refused 2 "run: KELVAN_DEMO_SAMPLE_TYPE must be int32 or float32, not \"int24\"" \
    KELVAN_DEMO_SAMPLE_TYPE=int24 --
refused 2 "run: --input $missing: no such file" -- --input "$missing"
refused 2 "run: KELVAN_DEMO_INPUT $missing: no such file" KELVAN_DEMO_INPUT="$missing" --
refused 2 "run: --input $missing: no such file" -- --input "Z:${missing//\//\\}"
refused 2 "run: --input Q:\\nothing.wav: no such file (Wine has no drive Q:)" \
    -- --input 'Q:\nothing.wav'
refused 2 "run: --output Q:\\out.wav: the folder does not exist (Wine has no drive Q:)" \
    -- --output 'Q:\out.wav'
# The display is asked before anything starts.
refused 2 "run: DISPLAY \"garbage\" is not a display name (\":0\", or \"host:0\")" DISPLAY=garbage --
refused 2 "run: DISPLAY :77: no X server answers there; unset DISPLAY to run on a virtual display of\
 the run's own" DISPLAY=:77 --
refused 2 "run: --input $folder: is a directory, not an audio file" -- --input "$folder"
# What neither the demo driver nor sox reads says so, in sox's words; a WAV file says the
# driver's reason first. (WAV files of other depths and encodings are converted: RunCommandTest.)
refused 2 "run: --input $text: cannot be read as audio: no handler for file extension \`txt'" \
    -- --input "$text"
refused 2 "run: --input $notwav: cannot be read as audio: can't open input file \`$notwav':\
 WAVE: RIFF header not found" -- --input "$notwav"
refused 2 "run: --input $mp3wav: $cannot encoding 0x0055 $only, and sox cannot convert it:\
 can't open input file \`$mp3wav': WAV file encoding \`MP3' is not supported" \
    -- --input "$mp3wav"
refused 2 "run: --input $wide: $cannot 65 channels (1 to 64 only)" \
    -- --input "$wide"
refused 2 "run: --input $slow: $cannot it is at 7999 Hz (8000 to 192000 Hz only)" \
    -- --input "$slow"
refused 2 "run: --input $fast: $cannot it is at 192001 Hz (8000 to 192000 Hz only)" \
    -- --input "$fast"
refused 2 "run: --input $slow_flac: $cannot it is at 4000 Hz (8000 to 192000 Hz only)" \
    -- --input "$slow_flac"
refused 2 "run: --render needs a file to render: --input WAV" -- --render
refused 2 "run: --input $empty: holds no audio to render" -- --render --input "$empty"
refused 2 "run: --seconds does not go with --render: a render ends with its input" \
    -- --render --input "$good" --seconds 3
refused 2 "run: --output $missing/out.wav: the folder $missing does not exist" \
    -- --output "$missing/out.wav"
refused 2 "run: --output /proc/out.wav: the folder /proc cannot be written" \
    -- --output /proc/out.wav
refused 2 "run: KELVAN_DEMO_RECORDING $folder: is a directory, not a file" \
    KELVAN_DEMO_RECORDING="$folder" --
refused 2 "run: --output is the input file; name another file for the output" \
    -- --render --input "$good" --output "$good"
# The same file by the other names Wine gives it: a Z: path in another case, a trailing dot or
# space (Wine drops them), another link to it. The file must come out of it unchanged.
victim="$work/Victim.wav"; cp "$good" "$victim"; ln "$victim" "$work/victim-link.wav"
victim_sum="$(sha256sum <"$victim")"
victim_windows="Z:${victim//\//\\}"
for alias in "${victim_windows^^}" "$victim." "$victim. ." "$work/victim-link.wav" \
    "${victim,,}"; do
    refused 2 "run: --output is the input file; name another file for the output" \
        -- --render --input "$victim" --output "$alias"
done
refused 2 "run: KELVAN_DEMO_RECORDING is the input file; name another file for the output" \
    KELVAN_DEMO_RECORDING="${victim_windows,,}" -- --input "$victim"
[ "$(sha256sum <"$victim")" = "$victim_sum" ] || {
    echo "FAILED: the input file changed"
    failures=$((failures + 1))
}
# Wine opens a Z: path in another case: the input is taken, and the next check refuses.
refused 2 "run: --output $missing/out.wav: the folder $missing does not exist" \
    -- --input "${victim_windows^^}" --output "$missing/out.wav"
refused 2 "run: --output -: the recording is a file; name the file to write" \
    -- --output -
refused 2 "run: --output $work/out.xyz: sox cannot write .xyz files: no handler for given file type\
 \`xyz'" -- --output "$work/out.xyz"
# Nothing the run reads or makes is ever the output: not the input as the default output, not the
# input's converted copy, the plug-in, the program or a file beside it, the prefix, a file the run
# writes for itself.
build="$own_build"
for mode in "" --render; do
    refused 2 "run: the default output $own_recording is the input file; name another file with\
 --output" -- $mode --input "$own_recording"
done
refused 2 "run: --output is where the run converts the input to; name another file for the output" \
    -- --render --input "$flac_in" --output "$own_build/run-input.wav"
refused 2 "run: --output is the plug-in; name another file for the output" \
    -- --plugin "$plugin32" --output "$plugin32"
refused 2 "run: --output is the plug-in; name another file for the output" \
    -- --plugin "$plugin32" --output "$work/PLUGINS/X.DLL"
for own in bin/Kelvan.exe bin/dsp_dee.dll bin/example/dsp_dee.dll bin/demodriver.dll \
    run-plugin/dsp_dee.dll; do
    refused 2 "run: --output is a file the program runs with; name another file for the output" \
        -- --output "$own_build/$own"
done
refused 2 "run: --output lies in the Wine prefix $own_build/run-prefix; name another file for the\
 output" -- --output "$own_build/run-prefix/drive_c/out.wav"
refused 2 "run: --output lies in the Wine prefix $own_build/run-prefix; name another file for the\
 output" -- --output 'C:\out.wav'
for own in run.log kelvan-window.bmp run-recording.wav; do
    refused 2 "run: --output is a file the run writes for itself; name another file for the output" \
        -- --output "$own_build/$own"
done
refused 2 "run: --input $own_build/run-recording.wav is where the run records before it converts the\
 recording; copy it elsewhere first" -- --input "$own_build/run-recording.wav" --output "$work/o.flac"
[ "$(sha256sum <"$plugin32")" = "$plugin_sum" ] || {
    echo "FAILED: the plug-in changed"
    failures=$((failures + 1))
}
# A build folder the run cannot use, and folders where its own files go.
build="$not_a_folder"
refused 2 "run: KELVAN_BUILD $not_a_folder: is not a folder" --
build="$not_a_folder/build"
refused 2 "run: KELVAN_BUILD $not_a_folder/build: $not_a_folder is not a folder" --
if [ -n "$read_only" ]; then
    build="$read_only/build"
    refused 2 "run: KELVAN_BUILD $read_only/build: $read_only cannot be written" --
else
    echo "FAILED: no read-only place for the build folder"
    failures=$((failures + 1))
fi
build="$folder_build"
refused 2 "run: $folder_build/kelvan-window.bmp is a folder where the run writes a file of its own;\
 move it away" --
build="$recording_build"
refused 2 "run: $recording_build/bin/demo-recording.wav is a folder where the run writes a file of\
 its own; move it away" --
build="$convert_build"
refused 2 "run: $convert_build/run-input.wav is a folder where the run writes a file of its own;\
 move it away" -- --input "$flac_in"
build="$work/build"
refused 2 "run: --plugin $missing: no such file" -- --plugin "$missing"
refused 2 "run: --plugin $folder: is a directory, not a DLL" -- --plugin "$folder"
refused 2 "run: --plugin $text is not a Windows DLL" -- --plugin "$text"
refused 2 "run: --plugin $pe64 is a 64-bit DLL; Kelvan loads 32-bit plug-ins" -- --plugin "$pe64"
refused 2 "run: --plugin $exe is a program, not a DLL" -- --plugin "$exe"
build="$odd_build"
refused 2 "run: $odd_build/bin/dsp_dee.dll is not a file; move it away, or name a plug-in with\
 --plugin FILE" --
# Another run holds the lock (this shell, through descriptor 9) and has written its pid.
build="$busy_build"
exec 9>>"$busy_build/run.lock"
flock 9
echo $$ >"$busy_build/run.lock"
refused 1 "run: another run (process $$) is using $busy_build; wait for it to end, or give this\
 one a build folder of its own with KELVAN_BUILD" --
exec 9>&-
build="$work/build"
refused 2 "run: --render and --live do not go together" -- --render --live
refused 2 "run: --device-rate goes with --live only: the demo driver runs at the rate of its input" \
    -- --device-rate
refused 2 "run: --input does not go with --live, which plays the system's devices" \
    -- --live --input "$good"
refused 2 "run: --jack goes with --live only" -- --jack
refused 2 "run: --no-jack goes with --live only" -- --render --input "$good" --no-jack
refused 2 "run: --jack and --no-jack do not go together" -- --live --jack --no-jack
refused 2 "run: --jack takes no value" -- --live --jack=yes

# --help says how to use it, and starts nothing either.
rm -f "$work/started"
if ! PATH="$fakes:$PATH" bash "$root/scripts/run.sh" --help >"$work/out" 2>"$work/err" ||
    ! head -n1 "$work/out" | grep -q '^usage: scripts/run.sh' || [ -s "$work/err" ] ||
    [ -e "$work/started" ]; then
    echo "FAILED: run.sh --help"
    failures=$((failures + 1))
fi
for option in --plugin --input --output --seconds --float32 --render --live --jack --no-jack \
    --help; do
    if ! grep -q -- "^  $option" "$work/out"; then
        echo "FAILED: --help does not describe $option"
        failures=$((failures + 1))
    fi
done

if [ "$failures" -gt 0 ]; then
    echo "$failures case(s) failed"
    exit 1
fi
echo "every bad invocation was refused before anything started"
