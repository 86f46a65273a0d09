#!/usr/bin/env bash
# Installs what is missing, builds everything and makes the Windows release,
# build/dist/Kelvan-<version>-win32.zip (KELVAN_BUILD for another build folder): Kelvan.exe, the
# example effect as dsp_dee.dll, README.txt and LICENSE.txt. The version is the program's own.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${KELVAN_BUILD:-$root/build}"
"$root/scripts/setup.sh"
mkdir -p "$build"
"$root/scripts/build.sh" "$build"
build="$(cd "$build" && pwd)"
version="$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")"
zip="$build/dist/Kelvan-$version-win32.zip"
if [ -z "$version" ] || [ ! -f "$zip" ]; then
    echo "package: the build made no release zip in $build/dist" >&2
    exit 1
fi
echo "package: $zip"
cmake -E tar tf "$zip" | sed 's/^/package:     /'
