#!/usr/bin/env bash
# Runs one Windows test program under Wine and fails when it fails. The program runs under
# winrun.exe, which reads its exit code on the Windows side: Wine's own exit code can be 0
# whatever the program returned. Output goes through a log file, never a pipe that Wine's helper
# processes could hold open.
#   wine-test.sh BUILD_DIR PROGRAM.exe [ARGS...]
# KELVAN_WINE64=1: in a 64-bit prefix instead, as a 32-bit program runs on 64-bit Windows
# (wine64-env.sh).
set -uo pipefail
export KELVAN_BUILD_DIR="$(cd "$1" && pwd)"
shift
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
source "$here/wine-env.sh"

session="$KELVAN_BUILD_DIR/wine-session.env"
if [ -f "$session" ]; then
    # shellcheck disable=SC1090
    source "$session"
fi
if [ -z "${DISPLAY:-}" ]; then
    echo "wine-test: no display; run through ctest or scripts/test.sh" >&2
    exit 1
fi
if [ "${KELVAN_WINE64:-0}" = 1 ]; then
    source "$here/wine64-env.sh"
    kelvan_ensure_wine64 || exit 1
fi
kelvan_ensure_prefix || exit 1

program="$1"
shift
# ctest names each run, so two runs of one program keep their own logs.
name="${KELVAN_TEST_NAME:-$(basename "$program" .exe)}"
logs="$KELVAN_BUILD_DIR/test-logs"
mkdir -p "$logs"
log="$logs/$name.log"
code="$logs/$name.code"
rm -f "$log" "$code"

wine "$KELVAN_BUILD_DIR/bin/winrun.exe" "$(kelvan_to_windows "$code")" \
    "$(kelvan_to_windows "$program")" "$@" \
    </dev/null >"$log" 2>&1
cat "$log"
if [ ! -s "$code" ]; then
    echo "wine-test: $name left no exit code (crashed or killed)" >&2
    exit 1
fi
result="$(tr -d '\r\n' <"$code")"
if [ "$result" != "0" ]; then
    echo "wine-test: $name exited with $result" >&2
    exit 1
fi
# Every test program is a doctest program, and doctest's summary is its last word. Wine can end a
# process that crashed while it was handling an exception with exit code 0 and an empty log, so
# a 0 without the summary is a crash, not a pass. The benchmarks print figures instead
# (KELVAN_TEST_SUMMARY=none).
if [ "${KELVAN_TEST_SUMMARY:-doctest}" = doctest ] &&
    ! tr -d '\r' <"$log" | grep -q '^\[doctest\] Status: SUCCESS!$'; then
    echo "wine-test: $name exited with 0 but left no test summary (it died on the way)" >&2
    exit 1
fi
