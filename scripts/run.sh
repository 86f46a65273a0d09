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
# through the project's system-audio driver instead.
#
# Bad values are refused before anything starts. An interrupted run (Ctrl+C, a kill) closes the
# program before the virtual display goes; the recording on disk is valid at every moment. The
# exit codes are listed in the README.
#
# Environment: KELVAN_BUILD (build folder, default build/), KELVAN_RUN_SECONDS,
# KELVAN_DEMO_INPUT (a WAV file to play instead of the test tones), KELVAN_DEMO_LOOP (0: play it
# once), KELVAN_DEMO_RECORDING (where the processed audio is written, default
# <build>/bin/demo-recording.wav), KELVAN_DEMO_SAMPLE_TYPE (int32 or float32),
# KELVAN_RUN_BOX_SECONDS (how long a box of the program waits for an answer when there is no
# terminal to type it at; default 30), KELVAN_WINEPREFIX (a prefix instead of the run's own).
#
# The run is the Python program in scripts/runcommand (standard library only); it runs the set-up
# (scripts/setup.sh) and the build (scripts/build.sh) once every value has been checked. A machine
# without Python gets it from the set-up first.
set -euo pipefail
scripts="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
if ! command -v python3 >/dev/null 2>&1; then
    "$scripts/setup.sh"
fi
export PYTHONPATH="$scripts${PYTHONPATH:+:$PYTHONPATH}"
exec python3 -B -m runcommand "$@"
