#!/usr/bin/env bash
# Runs the driver test's reset cases against the tests' sound server:
# - "goes away": through a second server socket, taken away (with every client on it) as soon as
#   the test says that blocks are flowing;
# - "restarts": the server itself is stopped once blocks flow, and started again once the test's
#   host has reset the driver without it; the test learns the moment it answers again;
# - "recording stalls": the recording device is suspended for 0.4 s once blocks flow, and the
#   test learns when it records again.
#   reset-run.sh BUILD_DIR TEST.exe
set -uo pipefail
program="$2"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
# shellcheck source=live-setup.sh
source "$here/live-setup.sh"
live_server "$1" || exit 1
build="$KELVAN_BUILD_DIR"
source "$here/../../scripts/wine-env.sh"

socket="$build/pulse/going"
marker="$build/pulse/streaming.marker"
rm -f "$marker"
module="$(pactl load-module module-native-protocol-unix "socket=$socket" auth-anonymous=1)" || {
    echo "reset-run: no test sound server; run through ctest" >&2
    exit 1
}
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

markers="$build/test-artefacts/systemaudio_restart"
rm -rf "$markers"
mkdir -p "$markers"
export KELVAN_RESTART_MARKERS="$(kelvan_to_windows "$markers")"
KELVAN_TEST_NAME="${KELVAN_TEST_NAME:-systemaudio_reset}_restart" \
    "$here/../../scripts/wine-test.sh" "$build" "$program" "--test-case=*restarts*" &
test_pid=$!
stopped=0
started=0
while kill -0 "$test_pid" 2>/dev/null; do
    if [ "$stopped" -eq 0 ] && [ -f "$markers/streaming" ]; then
        "$sound_server" stop "$build" "$server_kind"
        stopped=1
    fi
    if [ "$stopped" -eq 1 ] && [ "$started" -eq 0 ] && [ -f "$markers/reset" ]; then
        sleep 0.5
        "$sound_server" start "$build" "$server_kind" >"$markers/start.log" 2>&1 &
        starter=$!
        # "back" as soon as the server has its devices again (its defaults are set last), not once
        # the script has finished.
        live_wait_for_devices
        : >"$markers/back"
        wait "$starter" || result=1
        started=1
    fi
    sleep 0.05
done
wait "$test_pid" || result=1
# The next tests need the server, whatever happened here.
[ "$stopped" -eq 1 ] && [ "$started" -eq 0 ] && "$sound_server" start "$build" "$server_kind"

markers="$build/test-artefacts/systemaudio_stall"
rm -rf "$markers"
mkdir -p "$markers"
export KELVAN_STALL_MARKERS="$(kelvan_to_windows "$markers")"
KELVAN_TEST_NAME="${KELVAN_TEST_NAME:-systemaudio_reset}_stall" \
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
wait "$test_pid" || result=1
# The next tests need the recording device, whatever happened here.
pactl suspend-source in 0 2>/dev/null
exit "$result"
