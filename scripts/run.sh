#!/usr/bin/env bash
# Installs what is missing, builds everything, and starts Kelvan.exe under Wine with the demo
# audio path: the project's demo ASIO driver, registered as "ASIO4ALL v2" in the project's own
# Wine prefix (never anywhere else), and the example effect as dsp_dee.dll beside the program,
# unless a dsp_dee.dll of the user's own is already there. `scripts/run.sh --help` lists the
# options; they take precedence over the environment variables below.
#
# With a display the window runs until you close it. Without one (no DISPLAY) a virtual display
# is started, the window runs for KELVAN_RUN_SECONDS (default 5) and is then closed as a user
# would close it; a screenshot of the window is saved. A render (--render) runs a file through
# the plug-in as fast as it goes and closes the program when the file ends. Live audio (--live)
# streams from the default recording device through the plug-in to the default playback device,
# through the project's system-audio driver instead (scripts/live.sh).
#
# Bad values are refused before anything starts. An interrupted run (Ctrl+C, a kill) closes the
# program before the virtual display goes; the recording on disk is valid at every moment.
#
# Environment: KELVAN_BUILD (build folder, default build/), KELVAN_RUN_SECONDS,
# KELVAN_DEMO_INPUT (a WAV file to play instead of the test tones), KELVAN_DEMO_LOOP (0: play it
# once), KELVAN_DEMO_RECORDING (where the processed audio is written, default
# <build>/bin/demo-recording.wav), KELVAN_DEMO_SAMPLE_TYPE (int32 or float32).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
# shellcheck source=file-checks.sh
source "$root/scripts/file-checks.sh"

usage() {
    cat <<'EOF'
usage: scripts/run.sh [options]
Builds Kelvan Engine and runs it under Wine, with a demo audio driver that plays test tones or a
file into the program and records what comes back, and the example effect as its plug-in.

  --plugin FILE   use this DLL as the plug-in (dsp_dee.dll), for this run only
  --input WAV     play this file instead of the test tones: 16-bit PCM or 32-bit float, 1 to 64
                  channels, read at 44100 Hz (not resampled); it repeats unless KELVAN_DEMO_LOOP=0
  --output WAV    write the processed audio here (default build/bin/demo-recording.wav)
  --seconds N     close the window after N seconds (without a display: 5 unless given)
  --float32       the demo driver offers Float32LSB channels instead of Int32LSB
  --render        run the --input file through the plug-in as fast as it goes into --output,
                  then close the program
  --live          live audio from the system's own devices
  --help          this text

The options take precedence over KELVAN_RUN_SECONDS, KELVAN_DEMO_INPUT, KELVAN_DEMO_RECORDING
and KELVAN_DEMO_SAMPLE_TYPE. Paths may be Unix paths or Windows paths (Z:\...).
EOF
}

# Every refusal is one line and exit code 2, before anything has started.
refuse() {
    echo "run: $*" >&2
    exit 2
}

# --- Options, and the values they override --------------------------------------------------

plugin="" input="${KELVAN_DEMO_INPUT:-}" output="${KELVAN_DEMO_RECORDING:-}"
seconds="${KELVAN_RUN_SECONDS:-}" sample_type="${KELVAN_DEMO_SAMPLE_TYPE:-}"
input_name=KELVAN_DEMO_INPUT output_name=KELVAN_DEMO_RECORDING seconds_name=KELVAN_RUN_SECONDS
sample_type_name=KELVAN_DEMO_SAMPLE_TYPE
mode=demo # demo, render or live
while [ $# -gt 0 ]; do
    option="$1"
    value=""
    given=0
    if [[ "$option" == --*=* ]]; then
        value="${option#*=}"
        option="${option%%=*}"
        given=1
    fi
    case "$option" in
    --plugin | --input | --output | --seconds)
        if [ "$given" -eq 0 ]; then
            [ $# -ge 2 ] || refuse "$option needs a value (see scripts/run.sh --help)"
            value="$2"
            shift
        fi
        [ -n "$value" ] || refuse "$option needs a value (see scripts/run.sh --help)"
        case "$option" in
        --plugin) plugin="$value" ;;
        --input) input="$value" input_name=--input ;;
        --output) output="$value" output_name=--output ;;
        --seconds) seconds="$value" seconds_name=--seconds ;;
        esac
        ;;
    --float32 | --render | --live | --help | -h)
        [ "$given" -eq 0 ] || refuse "$option takes no value"
        case "$option" in
        --float32) sample_type=float32 sample_type_name=--float32 ;;
        --render | --live)
            new_mode="${option#--}"
            if [ "$mode" != demo ] && [ "$mode" != "$new_mode" ]; then
                refuse "--render and --live do not go together"
            fi
            mode="$new_mode"
            ;;
        --help | -h)
            usage
            exit 0
            ;;
        esac
        ;;
    *)
        refuse "unknown option $option (see scripts/run.sh --help)"
        ;;
    esac
    shift
done

if [ "$mode" = live ]; then
    # shellcheck source=live.sh
    source "$root/scripts/live.sh"
    # Live audio plays the system's devices: nothing of the demo driver's applies.
    for demo_option in "$input_name" "$output_name" "$sample_type_name"; do
        case "$demo_option" in
        --*) refuse "$demo_option does not go with --live, which plays the system's devices" ;;
        esac
    done
    input="" output="" sample_type=""
fi

# --- Checks of every value, before anything starts -------------------------------------------

build="${KELVAN_BUILD:-$root/build}"
case "$build" in /*) ;; *) build="$PWD/$build" ;; esac
bin="$build/bin"
export KELVAN_BUILD_DIR="$build"
# The program runs in a prefix of its own: the tests' prefix must never see the demo driver
# registered under the name they register their test driver as.
export KELVAN_WINEPREFIX="${KELVAN_WINEPREFIX:-$build/run-prefix}"

is_windows_path() { [[ "$1" =~ ^[A-Za-z]: ]]; }
# The Unix path of a path given either way; empty for a drive the prefix does not have yet.
unix_path() {
    local path="$1"
    if is_windows_path "$path"; then
        local drive="${path:0:1}" rest="${path:2}"
        rest="${rest//\\//}"
        if [ "$drive" = Z ] || [ "$drive" = z ]; then
            path="$rest"
        elif [ -d "$KELVAN_WINEPREFIX/dosdevices/${drive,,}:" ]; then
            path="$KELVAN_WINEPREFIX/dosdevices/${drive,,}:$rest"
        else
            return 0
        fi
    fi
    case "$path" in /*) ;; *) path="$PWD/$path" ;; esac
    echo "$path"
}

# A file the run reads: present, a file, readable.
check_readable() {
    local name="$1" path="$2" what="$3"
    [ -e "$path" ] || refuse "$name $path: no such file"
    [ ! -d "$path" ] || refuse "$name $path: is a directory, not $what"
    [ -f "$path" ] || refuse "$name $path: is not a file"
    [ -r "$path" ] || refuse "$name $path: cannot be read"
}

if [ -n "$seconds" ] && ! { [[ "$seconds" =~ ^([0-9]+\.?[0-9]*|\.[0-9]+)$ ]] &&
    [[ "$seconds" =~ [1-9] ]]; }; then
    refuse "$seconds_name must be a positive number of seconds, not \"$seconds\""
fi
if [ "$mode" = render ] && [ "$seconds_name" = --seconds ]; then
    refuse "--seconds does not go with --render: a render ends with its input"
fi
case "$sample_type" in
"" | int32 | float32) ;;
*) refuse "$sample_type_name must be int32 or float32, not \"$sample_type\"" ;;
esac

input_path=""
if [ -n "$input" ]; then
    input_path="$(unix_path "$input")"
    if [ -n "$input_path" ]; then
        check_readable "$input_name" "$input_path" "a WAV file"
        kelvan_check_wav "$input_path" ||
            refuse "$input_name $input_path: the demo driver cannot play it: $wav_problem"
        if [ "$mode" = render ] && [ "$wav_frames" -eq 0 ]; then
            refuse "$input_name $input_path: holds no audio to render"
        fi
    fi
elif [ "$mode" = render ]; then
    refuse "--render needs a file to render: --input WAV"
fi

# The default folder is made by the build.
if [ "$mode" != live ]; then
    [ -n "$output" ] || output="$bin/demo-recording.wav" output_name=""
fi
# Live audio records nothing: no output file at all.
output_path=""
if [ -n "$output" ]; then
    output_path="$(unix_path "$output")"
fi
if [ -n "$output_path" ] && [ -n "$output_name" ]; then
    folder="$(dirname -- "$output_path")"
    [ -d "$folder" ] || refuse "$output_name $output_path: the folder $folder does not exist"
    [ ! -d "$output_path" ] || refuse "$output_name $output_path: is a directory, not a file"
    if [ -n "$input_path" ] && [ -e "$output_path" ] && [ "$output_path" -ef "$input_path" ]; then
        refuse "$output_name is the input file; name another file for the output"
    fi
    probe="$(mktemp -p "$folder" .kelvan-write-test.XXXXXX 2>/dev/null)" ||
        refuse "$output_name $output_path: the folder $folder cannot be written"
    rm -f "$probe"
fi

if [ -n "$plugin" ]; then
    plugin="$(unix_path "$plugin")"
    [ -n "$plugin" ] || refuse "--plugin: name the DLL by a Unix path or a Z: path"
    check_readable --plugin "$plugin" "a DLL"
    kelvan_check_dll "$plugin" || refuse "--plugin $plugin $dll_problem"
elif [ -e "$bin/dsp_dee.dll" ] && [ ! -f "$bin/dsp_dee.dll" ]; then
    refuse "$bin/dsp_dee.dll is not a file; move it away, or name a plug-in with --plugin FILE"
fi

headless=0
[ -z "${DISPLAY:-}" ] && headless=1
close_after=""
if [ "$mode" != render ]; then
    if [ "$seconds_name" = --seconds ]; then
        close_after="$seconds"
    elif [ "$headless" -eq 1 ]; then
        close_after="${seconds:-5}"
    fi
fi

# --- One run per build folder at a time -------------------------------------------------------

mkdir -p "$build"
lock="$build/run.lock"
if ! mkdir "$lock" 2>/dev/null; then
    other="$(cat "$lock/pid" 2>/dev/null || true)"
    if [ -n "$other" ] && kill -0 "$other" 2>/dev/null; then
        echo "run: another run (process $other) is using $build; wait for it to end, or give" \
            "this one a build folder of its own with KELVAN_BUILD" >&2
        exit 1
    fi
    rm -rf "$lock" # left by a run that was killed
    mkdir "$lock" 2>/dev/null || {
        echo "run: another run has just started in $build" >&2
        exit 1
    }
fi
echo "$$" >"$lock/pid"

xvfb_pid=""
cleanup() {
    if [ -n "$xvfb_pid" ]; then
        # Let this prefix's Wine processes finish with the display before it goes.
        timeout 10 wineserver -w </dev/null >/dev/null 2>&1 || true
        kill "$xvfb_pid" 2>/dev/null || true
    fi
    rm -rf "$lock"
}
trap cleanup EXIT

# An interrupted run closes the program through the run tool before the display goes; before the
# program runs there is nothing to close.
control_pid=""
stop_name="kelvan-run-$$"
interrupted=0
on_signal() {
    interrupted="$1"
    if [ -n "$control_pid" ] && kill -0 "$control_pid" 2>/dev/null; then
        echo "run: interrupted; closing Kelvan" >&2
        setsid wine "$bin/kelvanctl.exe" --signal "$stop_name" </dev/null >>"$build/run.log" 2>&1 ||
            true
    else
        exit "$interrupted"
    fi
}
trap 'on_signal 130' INT
trap 'on_signal 143' TERM
trap 'on_signal 129' HUP

# --- Build ------------------------------------------------------------------------------------

"$root/scripts/setup.sh"
if [ "$mode" = live ]; then
    kelvan_live_check || exit 1
fi
"$root/scripts/build.sh" "$build"
program="$bin/Kelvan.exe"
for needed in "$program" "$bin/demodriver.dll" "$bin/example/dsp_dee.dll" "$bin/regdriver.exe" \
    "$bin/kelvanctl.exe" "$bin/winrun.exe"; do
    if [ ! -f "$needed" ]; then
        echo "run: the build made no $needed" >&2
        exit 1
    fi
done
if [ "$mode" = live ] && [ ! -f "$bin/systemaudio.dll" ]; then
    echo "run: the build made no $bin/systemaudio.dll" >&2
    exit 1
fi

# shellcheck source=wine-env.sh
source "$root/scripts/wine-env.sh"

# --- The plug-in ------------------------------------------------------------------------------

if [ -n "$plugin" ]; then
    # For this run only: a copy of the program of its own, in a folder of its own, beside the
    # plug-in. Settings the plug-in keeps beside the program stay there for the next such run.
    staged="$build/run-plugin"
    mkdir -p "$staged"
    cp -f "$program" "$staged/Kelvan.exe"
    cp -f "$plugin" "$staged/dsp_dee.dll"
    program="$staged/Kelvan.exe"
    echo "run: plug-in: $plugin (for this run, as $staged/dsp_dee.dll)"
else
    # The example goes beside the program unless the user put a plug-in of their own there. The
    # marker holds the checksum of the copy this script made, so an update replaces only that.
    default_plugin="$bin/dsp_dee.dll"
    marker="$bin/.dsp_dee.example.sha256"
    example_sum="$(sha256sum "$bin/example/dsp_dee.dll" | cut -d' ' -f1)"
    ours=1
    if [ -f "$default_plugin" ]; then
        present_sum="$(sha256sum "$default_plugin" | cut -d' ' -f1)"
        if [ "$present_sum" != "$example_sum" ] &&
            [ "$present_sum" != "$(cat "$marker" 2>/dev/null || true)" ]; then
            ours=0
        fi
    fi
    if [ "$ours" -eq 1 ]; then
        cp "$bin/example/dsp_dee.dll" "$default_plugin"
        echo "$example_sum" >"$marker"
        echo "run: plug-in: the example effect (gain and stereo width) as $default_plugin"
    else
        echo "run: plug-in: your own $default_plugin (left as it is)"
    fi
fi

# --- Display, Wine and the driver -------------------------------------------------------------

if [ "$headless" -eq 1 ]; then
    if ! kelvan_start_xvfb "$build/run-xvfb.log"; then
        echo "run: no virtual display" >&2
        exit 1
    fi
    xvfb_pid=$KELVAN_XVFB_PID
    echo "run: no DISPLAY; started a virtual display $DISPLAY (Xvfb)"
fi

kelvan_ensure_prefix
# From here on Wine's processes, and the server the first of them starts, run in a session of
# their own: a Ctrl+C in the terminal reaches this script only, which then closes the program in
# order.
: >"$build/run.log"

# Runs a Windows program and answers its exit code, read on the Windows side.
run_windows() {
    local code="$build/run-last.code"
    rm -f "$code"
    setsid wine "$bin/winrun.exe" "$(kelvan_to_windows "$code")" "$@" </dev/null \
        >>"$build/run.log" 2>&1 || true
    [ -s "$code" ] && return "$(tr -d '\r\n' <"$code")"
    return 1
}

# The demo driver (or the system-audio one), under the name the program opens. Its class id is
# the one the DLL serves.
class_id="$(grep -o '{[0-9A-F-]\{36\}}' "$root/demo/driver/DemoDriverIds.h" | head -n1)"
driver_dll="$bin/demodriver.dll"
if [ "$mode" = live ]; then
    class_id="$(kelvan_live_class_id "$root")"
    driver_dll="$bin/systemaudio.dll"
fi
if ! run_windows "$(kelvan_to_windows "$bin/regdriver.exe")" add "ASIO4ALL v2" "$class_id" \
    "$(kelvan_to_windows "$driver_dll")"; then
    echo "run: could not register the driver (see $build/run.log)" >&2
    exit 1
fi

# --- What the driver plays and records ---------------------------------------------------------

windows_path() { if is_windows_path "$1"; then echo "$1"; else kelvan_to_windows "$1"; fi; }
if [ "$mode" = live ]; then
    unset KELVAN_DEMO_INPUT KELVAN_DEMO_RECORDING
elif [ -n "$input" ]; then
    export KELVAN_DEMO_INPUT="$(windows_path "$input")"
    if [ -n "$input_path" ] && [ "$wav_rate" -ne 44100 ]; then
        echo "run: note: $input_path is at $wav_rate Hz; it is played as 44100 Hz, not resampled"
    fi
else
    unset KELVAN_DEMO_INPUT
fi
if [ -n "$output" ]; then
    export KELVAN_DEMO_RECORDING="$(windows_path "$output")"
fi
export KELVAN_DEMO_SAMPLE_TYPE="${sample_type:-int32}"
if [ "$mode" = render ]; then
    export KELVAN_DEMO_RENDER=1
    echo "run: rendering $input through the plug-in into $output"
elif [ "$mode" = demo ]; then
    export KELVAN_DEMO_RENDER=0
    if [ -n "$input" ]; then
        echo "run: input: $input"
    else
        echo "run: input: test tones, 440 Hz left and 660 Hz right"
    fi
fi
# A recording from an earlier run is never taken for this one's.
if [ -n "$output_path" ]; then
    rm -f -- "$output_path"
fi

# --- The run ----------------------------------------------------------------------------------

code_file="$build/run-kelvan.code"
control_code="$build/run-kelvanctl.code"
control_log="$build/run-kelvanctl.log"
screenshot="$build/kelvan-window.bmp"
rm -f "$code_file" "$control_code" "$screenshot"
control=(--code-file "$(kelvan_to_windows "$code_file")" --stop-event "$stop_name")
# The demo driver tells the run tool why it refused to start, and when a render has finished.
[ "$mode" = live ] || control+=(--demo-status)
if [ -n "$close_after" ]; then
    echo "run: Kelvan will run for $close_after s and then be closed"
    control+=(--seconds "$close_after")
elif [ "$mode" != render ]; then
    echo "run: Kelvan is open; close its window to end"
fi
if [ "$headless" -eq 1 ]; then
    # On the virtual display the pointer would rest on the window's "Config" button.
    control+=(--park-pointer)
    if [ "$mode" != render ]; then
        control+=(--screenshot "$(kelvan_to_windows "$screenshot")")
    fi
fi
# Through files, never a pipe: Wine's helper processes could hold a pipe open. What the run tool
# says is shown as it comes; Wine's own messages stay in the log.
: >"$control_log"
setsid wine "$bin/winrun.exe" "$(kelvan_to_windows "$control_code")" \
    "$(kelvan_to_windows "$bin/kelvanctl.exe")" "${control[@]}" "$(kelvan_to_windows "$program")" \
    </dev/null >"$control_log" 2>>"$build/run.log" &
control_pid=$!
setsid tail -c +1 -s 0.2 -f --pid="$control_pid" "$control_log" &
follow_pid=$!
while kill -0 "$control_pid" 2>/dev/null; do
    wait "$control_pid" || true
done
wait "$follow_pid" || true

# --- What came of it --------------------------------------------------------------------------

result=1
if [ -s "$control_code" ]; then
    result="$(tr -d '\r\n' <"$control_code")"
else
    echo "run: the run tool left no exit code (see $build/run.log)" >&2
fi
if [ -n "$output_path" ] && [ -f "$output_path" ]; then
    frames=$(($(kelvan_u32 "$output_path" 40) / 4))
    length="$(awk -v f="$frames" 'BEGIN { printf "%.1f", f / 44100 }')"
    echo "run: recording: $output_path ($length s of 16-bit stereo)"
    if [ "$mode" = render ] && [ -n "$input_path" ] && [ "$frames" -ne "$wav_frames" ] &&
        [ "$result" -eq 0 ]; then
        echo "run: the output holds $frames frames, the input $wav_frames" >&2
        result=1
    fi
elif [ -n "$output_path" ]; then
    echo "run: no recording at $output_path" >&2
fi
if [ "$headless" -eq 1 ] && [ -f "$screenshot" ]; then
    echo "run: screenshot: $screenshot"
fi
if [ -s "$code_file" ]; then
    echo "run: Kelvan exited with code $(tr -d '\r\n' <"$code_file")"
fi
if [ "$interrupted" -ne 0 ]; then
    exit "$interrupted"
fi
# The run tool's own result: 0, a failure of its own, or the program's code. A Windows status
# code does not fit an exit status and becomes 1; the line above says what it was.
if [ "$result" -ge 0 ] && [ "$result" -le 255 ]; then
    exit "$result"
fi
exit 1
