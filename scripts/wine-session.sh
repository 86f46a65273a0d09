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
    # Xvfb picks a free display itself and tells us its number through a file descriptor.
    display_file="$KELVAN_BUILD_DIR/xvfb-display"
    rm -f "$display_file"
    setsid Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$display_file" \
        </dev/null >"$KELVAN_BUILD_DIR/xvfb.log" 2>&1 &
    xvfb_pid=$!
    for _ in $(seq 1 100); do
        [ -s "$display_file" ] && break
        sleep 0.1
    done
    if [ ! -s "$display_file" ]; then
        echo "wine-session: Xvfb did not start (see $KELVAN_BUILD_DIR/xvfb.log)" >&2
        exit 1
    fi
    export DISPLAY=":$(head -n1 "$display_file")"
    kelvan_ensure_prefix
    # The server outlives each program; its output goes nowhere so that it never holds a pipe.
    setsid wineserver -p </dev/null >/dev/null 2>&1 || true
    {
        echo "export DISPLAY=$DISPLAY"
        echo "KELVAN_XVFB_PID=$xvfb_pid"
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
