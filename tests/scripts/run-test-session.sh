# Sourced by the tests that run the run command as a user runs it, with root (the source folder)
# and build (the build folder) set: the run uses the test session's display and Wine server and
# the test prefix, where it registers a driver under the program's driver name until the end of
# the test, and none of the user's settings. Gives a scratch folder in work, the product's
# driver_name and plugin_file (build/product-names.txt), and fail, which counts a failure. The
# runs' logs (work/*.log) stay in build/test-artefacts/KELVAN_TEST_NAME after the test.
# shellcheck disable=SC1091
source "$build/wine-session.env"
source "$root/scripts/product-names.sh"
driver_name="$(product_name "$build" DRIVER_NAME)" || exit 1
plugin_file="$(product_name "$build" PLUGIN_FILE)" || exit 1
export DISPLAY
export KELVAN_BUILD="$build" KELVAN_WINEPREFIX="$build/wineprefix"
unset KELVAN_RUN_SECONDS KELVAN_DEMO_INPUT KELVAN_DEMO_RECORDING KELVAN_DEMO_SAMPLE_TYPE
unset KELVAN_DEMO_LOOP
work="$(mktemp -d)"
mounts=() # file systems a test mounted in work, unmounted before work goes
failures=0
fail() {
    echo "FAILED: $*"
    failures=$((failures + 1))
}
finish() {
    # The test drivers' name is theirs again.
    WINEPREFIX="$KELVAN_WINEPREFIX" wine "$build/bin/winrun.exe" "Z:${work//\//\\}\\remove.code" \
        "$build/bin/regdriver.exe" remove "$driver_name" </dev/null >/dev/null 2>&1
    local kept="$build/test-artefacts/${KELVAN_TEST_NAME:-$(basename "$0" .sh)}"
    rm -rf "$kept" && mkdir -p "$kept" && cp "$work"/*.log "$kept/" 2>/dev/null
    for mount in "${mounts[@]}"; do
        umount -l "$mount"
    done
    rm -rf "$work"
}
trap finish EXIT
