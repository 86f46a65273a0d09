# Sourced by the shell scripts that need the product's names and ids. `product_name BUILD_DIR NAME`
# prints the value that CMake wrote from platform/ProductNames.h into BUILD_DIR/product-names.txt
# (DRIVER_NAME, PLUGIN_FILE, DEMO_DRIVER_CLASS_ID, SYSTEM_AUDIO_CLASS_ID), or says why it cannot.
product_name() {
    local file="$1/product-names.txt" value
    value="$(sed -n "s/^$2=//p" "$file" 2>/dev/null)"
    if [ -z "$value" ]; then
        echo "no $2 in $file: configure the build first (scripts/build.sh)" >&2
        return 1
    fi
    printf '%s\n' "$value"
}
