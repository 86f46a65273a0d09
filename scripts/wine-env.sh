# Sourced by the scripts that run Windows programs: one project-local 32-bit Wine prefix per build
# folder, quiet, and with no prompt to install Wine's browser or .NET runtime.
# Expects KELVAN_BUILD_DIR to be set.
export WINEPREFIX="${KELVAN_WINEPREFIX:-$KELVAN_BUILD_DIR/wineprefix}"
export WINEARCH=win32
export WINEDEBUG="${WINEDEBUG:--all}"
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"

# Creates the prefix on first use. Without a window manager, closing a dialog stalls for about two
# seconds unless Wine manages no windows itself ("Managed" = "N").
kelvan_ensure_prefix() {
    if [ -f "$WINEPREFIX/.kelvan-ready" ]; then
        return 0
    fi
    mkdir -p "$WINEPREFIX"
    wineboot -i </dev/null >"$KELVAN_BUILD_DIR/wineboot.log" 2>&1 || true
    wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /t REG_SZ /d N /f \
        </dev/null >>"$KELVAN_BUILD_DIR/wineboot.log" 2>&1
    wineserver -w </dev/null >/dev/null 2>&1 || true
    touch "$WINEPREFIX/.kelvan-ready"
}

# Starts a virtual display (Xvfb, 1024 x 768 x 24) that picks a free display number itself and
# tells it through a file descriptor; exports DISPLAY and sets KELVAN_XVFB_PID.
#   kelvan_start_xvfb LOG_FILE
kelvan_start_xvfb() {
    local log="$1"
    local display_file="$log.display"
    rm -f "$display_file"
    setsid Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$display_file" \
        </dev/null >"$log" 2>&1 &
    KELVAN_XVFB_PID=$!
    for _ in $(seq 1 100); do
        [ -s "$display_file" ] && break
        sleep 0.1
    done
    if [ ! -s "$display_file" ]; then
        echo "the virtual display did not start (see $log)" >&2
        return 1
    fi
    export DISPLAY=":$(head -n1 "$display_file")"
}

# Wine maps the Unix root to drive Z:.
kelvan_to_windows() {
    local path="$1"
    case "$path" in /*) ;; *) path="$PWD/$path" ;; esac
    echo "Z:${path//\//\\}"
}
