#!/usr/bin/env bash
# Runs the driver test's stall case against the tests' sound server: the recording device is
# suspended for 0.4 s as soon as the test says that blocks are flowing, and the test learns when
# it records again.
#   stall-run.sh BUILD_DIR TEST.exe
set -uo pipefail
program="$2"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
# shellcheck source=live-setup.sh
source "$here/live-setup.sh"
live_server "$1" || exit 1
build="$KELVAN_BUILD_DIR"
source "$here/../../scripts/wine-env.sh"

markers="$build/test-artefacts/systemaudio_stall"
rm -rf "$markers"
mkdir -p "$markers"
export KELVAN_STALL_MARKERS="$(kelvan_to_windows "$markers")"
"$here/../../scripts/wine-test.sh" "$build" "$program" "--test-case=*recording stalls*" &
test_pid=$!
stalled=0
while kill -0 "$test_pid" 2>/dev/null; do
    if [ "$stalled" -eq 0 ] && [ -f "$markers/streaming" ]; then
        pactl suspend-source in 1
        sleep 0.4
        pactl suspend-source in 0
        : >"$markers/resumed"
        stalled=1
    fi
    sleep 0.05
done
wait "$test_pid"
result=$?
# The next tests need the recording device, whatever happened here.
pactl suspend-source in 0 2>/dev/null
exit "$result"
