#!/usr/bin/env bash
# Live audio for 60 s (or SECONDS) at the default period: the real Kelvan.exe through the
# system-audio driver and the example effect at unity, on a PulseAudio server of its own with
# virtual devices. Prints the end-to-end latency (input to output through the program) and the
# glitches seen, both in the recording and as the driver counted them.
#   live-bench.sh BUILD_DIR [SECONDS]   (with the Wine session running; scripts/bench.sh does that)
set -euo pipefail
build="$(cd "$1" && pwd)"
seconds="${2:-60}"
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$root/scripts/pulse-server.sh" start "$build"
trap '"$root/scripts/pulse-server.sh" stop "$build"' EXIT
echo "live_bench: $seconds s of live audio"
KELVAN_TEST_NAME=live_bench "$root/tests/live/live-run.sh" "$build" "$seconds" figures
