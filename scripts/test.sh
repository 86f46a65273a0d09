#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test under Wine.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${KELVAN_BUILD:-$root/build}"
"$root/scripts/setup.sh"
"$root/scripts/build.sh" "$build"
jobs="$(nproc)"
[ "$jobs" -gt 8 ] && jobs=8
ctest --test-dir "$build" --output-on-failure -j "$jobs" "$@"
