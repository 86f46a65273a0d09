#!/usr/bin/env bash
# Checks the Windows release zip: exactly its four files, the program and the plug-in as built,
# the texts with Windows line ends; then unpacks it into a fresh folder and runs the Kelvan.exe
# found there under Wine (PackageE2ETest.cpp).
#   package-test.sh BUILD_DIR ZIP TEST_PROGRAM.exe
set -euo pipefail
build="$(cd "$1" && pwd)"
zip="$2"
program="$3"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"

fail() {
    echo "package-test: $1" >&2
    exit 1
}

[ -f "$zip" ] || fail "no release zip at $zip"
version="$(basename "$zip")"
version="${version#Kelvan-}"
version="${version%-win32.zip}"

listed="$(cmake -E tar tf "$zip" | sort | tr '\n' ' ')"
[ "$listed" = "Kelvan.exe LICENSE.txt README.txt dsp_dee.dll " ] ||
    fail "the zip holds '$listed', not Kelvan.exe, LICENSE.txt, README.txt and dsp_dee.dll"

folder="$(mktemp -d "$build/package-test.XXXXXX")"
trap 'rm -rf "$folder"' EXIT
(cd "$folder" && cmake -E tar xf "$zip")
cmp -s "$folder/Kelvan.exe" "$build/bin/Kelvan.exe" || fail "Kelvan.exe is not the one built"
cmp -s "$folder/dsp_dee.dll" "$build/bin/example/dsp_dee.dll" ||
    fail "dsp_dee.dll is not the example plug-in"
for text in README.txt LICENSE.txt; do
    if grep -q $'[^\r]$' "$folder/$text" || ! grep -q $'\r$' "$folder/$text"; then
        fail "$text does not end its lines as Windows does"
    fi
done
grep -q "ASIO4ALL v2" "$folder/README.txt" || fail "README.txt does not name the driver"
grep -q "Kelvan Engine $version" "$folder/README.txt" || fail "README.txt names no version $version"
grep -q "^MIT License" "$folder/LICENSE.txt" || fail "LICENSE.txt is not the MIT licence"

KELVAN_PACKAGE_FOLDER="Z:${folder//\//\\}" KELVAN_PACKAGE_VERSION="$version" \
    "$here/../../scripts/wine-test.sh" "$build" "$program"
