#!/usr/bin/env bash
# Starts or stops what a run of Windows programs shares: one virtual display (Xvfb, 1024 x 768 x 24)
# and one persistent Wine server over the project's prefix, so that each program starts in about a
# second rather than a new prefix's twenty.
#   wine-session.sh start BUILD_DIR   writes BUILD_DIR/wine-session.env (DISPLAY and pids)
#   wine-session.sh stop BUILD_DIR
set -euo pipefail
action="$1"
export KELVAN_BUILD_DIR="$(cd "$2" && pwd)"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
source "$here/wine-env.sh"
session="$KELVAN_BUILD_DIR/wine-session.env"

stop_session() {
    if [ -f "$session" ]; then
        # shellcheck disable=SC1090
        source "$session"
        wineserver -k </dev/null >/dev/null 2>&1 || true
        if [ -n "${KELVAN_XVFB_PID:-}" ]; then
            kill "$KELVAN_XVFB_PID" 2>/dev/null || true
        fi
        rm -f "$session"
    fi
}

case "$action" in
start)
    stop_session
    kelvan_start_xvfb "$KELVAN_BUILD_DIR/xvfb.log"
    kelvan_ensure_prefix
    # The server outlives each program; its output goes nowhere so that it never holds a pipe.
    setsid wineserver -p </dev/null >/dev/null 2>&1 || true
    {
        echo "export DISPLAY=$DISPLAY"
        echo "KELVAN_XVFB_PID=$KELVAN_XVFB_PID"
    } >"$session"
    ;;
stop)
    stop_session
    ;;
*)
    echo "usage: wine-session.sh start|stop BUILD_DIR" >&2
    exit 2
    ;;
esac
