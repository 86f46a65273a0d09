#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test under Wine.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${KELVAN_BUILD:-$root/build}"
# The live tests' private sound servers too (PipeWire's, with its units left disabled).
"$root/scripts/setup.sh" --test-servers
"$root/scripts/build.sh" "$build"
jobs="$(nproc)"
[ "$jobs" -gt 8 ] && jobs=8
ctest --test-dir "$build" --output-on-failure -j "$jobs" "$@"
