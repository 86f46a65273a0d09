# Sourced by the scripts that run Windows programs: one project-local 32-bit Wine prefix per build
# folder, quiet, and with no prompt to install Wine's browser or .NET runtime.
# Expects KELVAN_BUILD_DIR to be set.
export WINEPREFIX="${KELVAN_WINEPREFIX:-$KELVAN_BUILD_DIR/wineprefix}"
export WINEARCH=win32
export WINEDEBUG="${WINEDEBUG:--all}"
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"

# Wine's own fonts, from the fonts-wine package: Marlett draws the glyphs of the caption buttons
# and Tahoma is the dialog font. This Wine looks for them in a folder it cannot open, so they are
# copied to the folder every prefix looks in, its own Fonts folder.
kelvan_wine_fonts="/usr/share/wine/fonts"

# What the project sets in each of its prefixes. Idempotent; output goes to the prefix's log.
kelvan_prefix_settings() {
    # Without a window manager, closing a dialog stalls for about two seconds unless Wine
    # manages no windows itself.
    wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /t REG_SZ /d N /f \
        </dev/null || return 1
    # A crash ends the program with its exception code (and a backtrace in the log) instead of
    # waiting on a crash dialog that nobody can dismiss on a virtual display.
    wine reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f \
        </dev/null || return 1
    if [ ! -f "$kelvan_wine_fonts/marlett.ttf" ]; then
        echo "no $kelvan_wine_fonts/marlett.ttf (package fonts-wine)"
        return 1
    fi
    mkdir -p "$WINEPREFIX/drive_c/windows/Fonts" &&
        cp -f "$kelvan_wine_fonts"/* "$WINEPREFIX/drive_c/windows/Fonts/"
}

# Creates the prefix on first use and brings one from an earlier build up to date. Two marks in
# the prefix: .kelvan-booted once wineboot has succeeded, and .kelvan-ready holding a digest of
# kelvan_prefix_settings once they are applied, so that changed settings reach old prefixes too.
# Answers 1 with a one-line error when a step fails; the prefix is then not marked ready.
kelvan_ensure_prefix() {
    local ready="$WINEPREFIX/.kelvan-ready" booted="$WINEPREFIX/.kelvan-booted"
    local stamp
    stamp="$({ declare -f kelvan_prefix_settings; echo "$kelvan_wine_fonts"; } | sha256sum |
        cut -c1-16)"
    if [ -f "$ready" ] && [ -f "$booted" ] && [ "$(cat "$ready")" = "$stamp" ]; then
        return 0
    fi
    local log="$WINEPREFIX.log"
    mkdir -p "$WINEPREFIX"
    rm -f "$ready"
    : >"$log"
    if [ ! -f "$booted" ]; then
        if ! wineboot -i </dev/null >>"$log" 2>&1; then
            echo "wine-env: wineboot failed for the prefix $WINEPREFIX (see $log)" >&2
            return 1
        fi
        # The registry reaches the disk when the prefix's server ends.
        wineserver -w </dev/null >>"$log" 2>&1 || true
        if [ ! -f "$WINEPREFIX/system.reg" ]; then
            echo "wine-env: wineboot left no registry in $WINEPREFIX (see $log)" >&2
            return 1
        fi
        touch "$booted"
    fi
    if ! kelvan_prefix_settings >>"$log" 2>&1; then
        echo "wine-env: the prefix $WINEPREFIX could not be set up (see $log)" >&2
        return 1
    fi
    wineserver -w </dev/null >>"$log" 2>&1 || true
    echo "$stamp" >"$ready"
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
