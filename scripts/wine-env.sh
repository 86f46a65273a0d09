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
