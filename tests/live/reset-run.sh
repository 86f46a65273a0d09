#!/usr/bin/env bash
# Runs the driver test's reset case through a connection to the tests' sound server that goes
# away while the driver streams: a second server socket, taken away (with every client on it) as
# soon as the test says that blocks are flowing.
#   reset-run.sh BUILD_DIR TEST.exe
set -uo pipefail
build="$(cd "$1" && pwd)"
export KELVAN_BUILD_DIR="$build"
program="$2"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
export PULSE_SERVER="unix:$build/pulse/native"
"$here/../../scripts/pulse-server.sh" ensure "$build" || exit 1
socket="$build/pulse/going"
marker="$build/pulse/streaming.marker"
rm -f "$marker"
module="$(pactl load-module module-native-protocol-unix "socket=$socket" auth-anonymous=1)" || {
    echo "reset-run: no test sound server; run through ctest" >&2
    exit 1
}
source "$here/../../scripts/wine-env.sh"
export KELVAN_RESET_MARKER="$(kelvan_to_windows "$marker")"
PULSE_SERVER="unix:$socket" "$here/../../scripts/wine-test.sh" "$build" "$program" \
    "--test-case=*goes away*" &
test_pid=$!
unloaded=0
while kill -0 "$test_pid" 2>/dev/null; do
    if [ "$unloaded" -eq 0 ] && [ -f "$marker" ]; then
        pactl unload-module "$module"
        unloaded=1
    fi
    sleep 0.05
done
wait "$test_pid"
result=$?
[ "$unloaded" -eq 0 ] && pactl unload-module "$module" 2>/dev/null
rm -f "$marker"
exit "$result"
