#!/usr/bin/env bash
# Checks the Windows release zip: exactly its four files, the program and the plug-in as built,
# the texts with Windows line ends, a README that lists what the zip holds and names nothing it
# does not, and says which driver the program opens, where to unpack it and what Windows says of
# an unsigned program; then unpacks it into a fresh folder and runs the Kelvan.exe
# found there under Wine (PackageE2ETest.cpp).
#   package-test.sh BUILD_DIR ZIP TEST_PROGRAM.exe
set -euo pipefail
build="$(cd "$1" && pwd)"
zip="$2"
program="$3"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
source "$here/../../scripts/product-names.sh"
plugin="$(product_name "$build" PLUGIN_FILE)"

fail() {
    echo "package-test: $1" >&2
    exit 1
}

[ -f "$zip" ] || fail "no release zip at $zip"
version="$(basename "$zip")"
version="${version#Kelvan-}"
version="${version%-win32.zip}"

listed="$(cmake -E tar tf "$zip" | sort | tr '\n' ' ')"
expected="$(printf '%s\n' Kelvan.exe LICENSE.txt README.txt "$plugin" | sort | tr '\n' ' ')"
[ "$listed" = "$expected" ] ||
    fail "the zip holds '$listed', not Kelvan.exe, LICENSE.txt, README.txt and $plugin"

folder="$(mktemp -d "$build/package-test.XXXXXX")"
trap 'rm -rf "$folder"' EXIT
(cd "$folder" && cmake -E tar xf "$zip")
cmp -s "$folder/Kelvan.exe" "$build/bin/Kelvan.exe" || fail "Kelvan.exe is not the one built"
cmp -s "$folder/$plugin" "$build/bin/example/$plugin" ||
    fail "$plugin is not the example plug-in"
for text in README.txt LICENSE.txt; do
    if grep -q $'[^\r]$' "$folder/$text" || ! grep -q $'\r$' "$folder/$text"; then
        fail "$text does not end its lines as Windows does"
    fi
done
grep -qF "\"$(product_name "$build" DRIVER_NAME)\"" "$folder/README.txt" ||
    fail "README.txt does not name the driver"
grep -q "Kelvan Engine $version" "$folder/README.txt" || fail "README.txt names no version $version"
grep -q "^MIT License" "$folder/LICENSE.txt" || fail "LICENSE.txt is not the MIT licence"

# The README tells a Windows user what the zip holds, and nothing it does not: the files it lists
# are the zip's, and every program or DLL it names is in the zip.
readme="$(tr -d '\r' <"$folder/README.txt")"
in_list="$(awk '/^What is in this folder$/ { list = 1; next }
    list && /^    / { print $1; seen = 1; next }
    list && seen { exit }' <<<"$readme" | sort | tr '\n' ' ')"
[ "$in_list" = "$listed" ] || fail "README.txt lists '$in_list', the zip holds '$listed'"
for file in $(grep -oiE '[a-z0-9_.-]+\.(exe|dll)\b' <<<"$readme" | sort -u); do
    [ -f "$folder/$file" ] || fail "README.txt names $file, which the zip does not hold"
done
# Which driver the program opens, where to unpack it, and what Windows says of an unsigned
# program, with the words the user sees (lines joined).
text="$(tr '\n' ' ' <<<"$readme" | tr -s ' ')"
for said in "Kelvan opens one driver only: the 32-bit ASIO driver registered under the name \"$(product_name "$build" DRIVER_NAME)\". On most machines that is ASIO4ALL itself" \
    "Not into Program Files" "Windows protected your PC" "click \"More info\", then \"Run anyway\""; do
    grep -qF "$said" <<<"$text" || fail "README.txt does not say: $said"
done

KELVAN_PACKAGE_FOLDER="Z:${folder//\//\\}" KELVAN_PACKAGE_VERSION="$version" \
    "$here/../../scripts/wine-test.sh" "$build" "$program"
