#!/usr/bin/env bash
# Installs what is missing, builds everything, and starts Kelvan.exe under Wine with the demo
# audio path: the project's demo ASIO driver, registered as "ASIO4ALL v2" in the project's own
# Wine prefix (never anywhere else), and the example effect as dsp_dee.dll beside the program,
# unless a dsp_dee.dll of the user's own is already there.
#
# With a display the window runs until you close it. Without one (no DISPLAY) a virtual display
# is started, the window runs for KELVAN_RUN_SECONDS (default 5) and is then closed as a user
# would close it; a screenshot of the window is saved.
#
# Environment: KELVAN_BUILD (build folder, default build/), KELVAN_RUN_SECONDS,
# KELVAN_DEMO_INPUT (a WAV file to play instead of the test tones), KELVAN_DEMO_LOOP (0: play it
# once), KELVAN_DEMO_RECORDING (where the processed audio is written, default
# <build>/bin/demo-recording.wav), KELVAN_DEMO_SAMPLE_TYPE (int32 or float32).
#
# --live: live sound instead, from the default recording device through the plug-in to the
# default playback device, through the project's system-audio driver (scripts/live.sh).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${KELVAN_BUILD:-$root/build}"
seconds="${KELVAN_RUN_SECONDS:-5}"
live=0
if [ "${1:-}" = "--live" ]; then
    live=1
    # shellcheck source=live.sh
    source "$root/scripts/live.sh"
fi

"$root/scripts/setup.sh"
mkdir -p "$build"
"$root/scripts/build.sh" "$build"
build="$(cd "$build" && pwd)"
bin="$build/bin"
program="$bin/Kelvan.exe"
for needed in "$program" "$bin/demodriver.dll" "$bin/example/dsp_dee.dll" "$bin/regdriver.exe" \
    "$bin/kelvanctl.exe"; do
    if [ ! -f "$needed" ]; then
        echo "run: the build made no $needed" >&2
        exit 1
    fi
done

[ "$live" -eq 1 ] && { kelvan_live_check || exit 1; }
export KELVAN_BUILD_DIR="$build"
# The program runs in a prefix of its own: the tests' prefix must never see the demo driver
# registered under the name they register their test driver as.
export KELVAN_WINEPREFIX="${KELVAN_WINEPREFIX:-$build/run-prefix}"
# shellcheck source=wine-env.sh
source "$root/scripts/wine-env.sh"

is_windows_path() { [[ "$1" =~ ^[A-Za-z]: ]]; }

xvfb_pid=""
cleanup() {
    if [ -n "$xvfb_pid" ]; then
        # Let this prefix's Wine processes finish with the display before it goes.
        timeout 10 wineserver -w </dev/null >/dev/null 2>&1 || true
        kill "$xvfb_pid" 2>/dev/null || true
    fi
}
trap cleanup EXIT

headless=0
if [ -z "${DISPLAY:-}" ]; then
    headless=1
    if ! kelvan_start_xvfb "$build/run-xvfb.log"; then
        echo "run: no virtual display" >&2
        exit 1
    fi
    xvfb_pid=$KELVAN_XVFB_PID
    echo "run: no DISPLAY; started a virtual display $DISPLAY (Xvfb)"
    echo "run: Kelvan will run for $seconds s and then be closed"
fi

kelvan_ensure_prefix

# Runs a Windows program and answers its exit code, read on the Windows side.
run_windows() {
    local code="$build/run-last.code"
    rm -f "$code"
    wine "$bin/winrun.exe" "$(kelvan_to_windows "$code")" "$@" </dev/null >>"$build/run.log" 2>&1 || true
    [ -s "$code" ] && return "$(tr -d '\r\n' <"$code")"
    return 1
}
: >"$build/run.log"

# The demo driver (or the system-audio one), under the name the program opens.
class_id="$(grep -o '{[0-9A-F-]\{36\}}' "$root/demo/driver/DemoDriverIds.h" | head -n1)"
driver_dll="$bin/demodriver.dll"
[ "$live" -eq 1 ] && class_id="$(kelvan_live_class_id "$root")" && driver_dll="$bin/systemaudio.dll"
if ! run_windows "$(kelvan_to_windows "$bin/regdriver.exe")" add "ASIO4ALL v2" "$class_id" \
    "$(kelvan_to_windows "$driver_dll")"; then
    echo "run: could not register the demo driver (see $build/run.log)" >&2
    exit 1
fi

# The example plug-in goes beside the program unless the user put a plug-in of their own there.
# The marker holds the checksum of the copy this script made, so an update replaces only that.
plugin="$bin/dsp_dee.dll"
marker="$bin/.dsp_dee.example.sha256"
example_sum="$(sha256sum "$bin/example/dsp_dee.dll" | cut -d' ' -f1)"
ours=1
if [ -f "$plugin" ]; then
    present_sum="$(sha256sum "$plugin" | cut -d' ' -f1)"
    if [ "$present_sum" != "$example_sum" ] &&
        [ "$present_sum" != "$(cat "$marker" 2>/dev/null || true)" ]; then
        ours=0
    fi
fi
if [ "$ours" -eq 1 ]; then
    cp "$bin/example/dsp_dee.dll" "$plugin"
    echo "$example_sum" >"$marker"
    echo "run: plug-in: the example effect (gain and stereo width) as $plugin"
else
    echo "run: plug-in: your own $plugin (left as it is)"
fi

# The driver opens paths on the Windows side.
for variable in KELVAN_DEMO_INPUT KELVAN_DEMO_RECORDING; do
    value="${!variable:-}"
    if [ -n "$value" ] && ! is_windows_path "$value"; then
        export "$variable=$(kelvan_to_windows "$value")"
    fi
done
recording="${KELVAN_DEMO_RECORDING:-$(kelvan_to_windows "$bin/demo-recording.wav")}"
export KELVAN_DEMO_RECORDING="$recording"
if [ "$live" -eq 1 ]; then
    :
elif [ -n "${KELVAN_DEMO_INPUT:-}" ]; then
    echo "run: input: $KELVAN_DEMO_INPUT"
else
    echo "run: input: test tones, 440 Hz left and 660 Hz right"
fi

code_file="$build/run-kelvan.code"
screenshot="$build/kelvan-window.bmp"
rm -f "$code_file"
control=(--code-file "$(kelvan_to_windows "$code_file")")
if [ "$headless" -eq 1 ]; then
    rm -f "$screenshot"
    control+=(--seconds "$seconds" --screenshot "$(kelvan_to_windows "$screenshot")")
else
    echo "run: Kelvan is open; close its window to end"
fi
# Through a file, never a pipe: Wine's helper processes could hold a pipe open.
control_log="$build/run-kelvanctl.log"
wine "$bin/kelvanctl.exe" "${control[@]}" "$(kelvan_to_windows "$program")" </dev/null \
    >"$control_log" 2>&1 || true
tr -d '\r' <"$control_log" | grep '^kelvanctl:' || true

exit_code=1
[ -s "$code_file" ] && exit_code="$(tr -d '\r\n' <"$code_file")"
# Back from Z:\... to the Unix path, for the user.
unix_recording="$recording"
if [[ "$recording" =~ ^[Zz]: ]]; then
    unix_recording="${recording:2}"
    unix_recording="${unix_recording//\\//}"
fi
if [ "$live" -eq 1 ]; then
    :
elif [ -f "$unix_recording" ]; then
    bytes="$(stat -c %s "$unix_recording")"
    echo "run: recording: $unix_recording ($(( (bytes - 44) / (4 * 44100) )) s of 16-bit stereo)"
else
    echo "run: no recording at $unix_recording: the demo driver did not stream" >&2
fi
[ "$headless" -eq 1 ] && [ -f "$screenshot" ] && echo "run: screenshot: $screenshot"
echo "run: Kelvan exited with code $exit_code"
exit "$exit_code"
