#!/usr/bin/env bash
# Builds and runs the benchmarks under Wine. They print figures; they are not tests.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${KELVAN_BUILD:-$root/build}"
"$root/scripts/setup.sh" --test-servers
"$root/scripts/build.sh" "$build"
"$root/scripts/wine-session.sh" start "$build"
trap '"$root/scripts/wine-session.sh" stop "$build"' EXIT
for bench in conversion_bench streaming_bench drift_bench; do
    KELVAN_TEST_NAME="$bench" KELVAN_TEST_SUMMARY=none "$root/scripts/wine-test.sh" "$build" \
        "$build/bin/$bench.exe"
done
"$root/bench/live-bench.sh" "$build" 60
"$root/bench/jack-bench.sh" "$build" 10
