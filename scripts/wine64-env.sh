# Sourced after wine-env.sh by what runs a 32-bit program in a 64-bit Windows, as most users have
# it: a 64-bit Wine prefix, where the 32-bit program runs under WOW64 and sees the 32-bit view of
# the registry. Debian's 64-bit Wine (wine64 and libwine:amd64) is not installed: installed, it
# would be the Wine server of every prefix, the project's 32-bit ones too. So the same version as
# the installed 32-bit Wine is unpacked into the build folder (KELVAN_BUILD_DIR/wine64) and runs
# from there; wine, wineboot and wineserver then mean that Wine, and WINEPREFIX the prefix
# KELVAN_BUILD_DIR/wineprefix64.
kelvan_wine64="$KELVAN_BUILD_DIR/wine64"
export WINEPREFIX="$KELVAN_BUILD_DIR/wineprefix64"
export WINEARCH=win64

wine() { "$kelvan_wine64/usr/lib/wine/wine64" "$@"; }
wineboot() { wine wineboot "$@"; }
wineserver() { "$kelvan_wine64/usr/lib/wine/wineserver64" "$@"; }

# Unpacks the 64-bit Wine once. Answers 1 with a one-line error when it cannot.
kelvan_ensure_wine64() {
    local ready="$kelvan_wine64/.kelvan-ready" version
    version="$(dpkg-query -W -f='${Version}' wine32:i386 2>/dev/null)" || version=""
    if [ -z "$version" ]; then
        echo "wine64-env: no 32-bit Wine installed (wine32:i386)" >&2
        return 1
    fi
    if [ -f "$ready" ] && [ "$(cat "$ready")" = "$version" ]; then
        return 0
    fi
    local log="$kelvan_wine64.log" debs
    rm -rf "$kelvan_wine64"
    debs="$(mktemp -d)"
    local download=(apt-get download "wine64=$version" "libwine:amd64=$version")
    # A machine that had everything installed may never have read the package lists.
    if ! (cd "$debs" && "${download[@]}") >"$log" 2>&1 &&
        ! { [ "$(id -u)" = 0 ] && apt-get update >>"$log" 2>&1 &&
            (cd "$debs" && "${download[@]}") >>"$log" 2>&1; }; then
        rm -rf "$debs"
        echo "wine64-env: cannot download Debian's 64-bit Wine $version (see $log)" >&2
        return 1
    fi
    mkdir -p "$kelvan_wine64"
    for deb in "$debs"/*.deb; do
        dpkg-deb -x "$deb" "$kelvan_wine64" >>"$log" 2>&1 || {
            rm -rf "$debs"
            echo "wine64-env: cannot unpack $deb (see $log)" >&2
            return 1
        }
    done
    rm -rf "$debs"
    local lib="$kelvan_wine64/usr/lib/wine"
    # The loader starts the server beside it, and runs a 32-bit program with the 32-bit loader
    # beside it: this server, and the installed 32-bit Wine.
    ln -sf wineserver64 "$lib/wineserver"
    ln -sf /usr/lib/wine/wine "$lib/wine"
    # What libwine's installation does: zlib from libz-mingw-w64, marked as a builtin DLL.
    local arch mingw source target
    for arch in i386:i686 x86_64:x86_64; do
        mingw="${arch#*:}"
        source="/usr/$mingw-w64-mingw32/lib/zlib1.dll"
        target="$kelvan_wine64/usr/lib/x86_64-linux-gnu/wine/${arch%%:*}-windows/zlib1.dll"
        if [ ! -f "$source" ]; then
            echo "wine64-env: no $source (package libz-mingw-w64)" >&2
            return 1
        fi
        {
            head -c 64 "$source"
            printf 'Wine builtin DLL'
            head -c 16 /dev/zero
            tail -c +97 "$source"
        } >"$target"
    done
    echo "$version" >"$ready"
}
