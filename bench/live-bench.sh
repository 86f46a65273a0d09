#!/usr/bin/env bash
# Live audio for 60 s (or SECONDS) at the default period, on each of the tests' own sound servers
# with virtual devices (PulseAudio, and PipeWire with its pulse server, the graph at 44100 Hz):
# the real Kelvan.exe through the system-audio driver and the example effect at unity, and right
# after it, on the same server, the bare WASAPI loop (bench/WasapiLoop.cpp) that shows what Wine's
# WASAPI allows; ROUNDS times (KELVAN_BENCH_ROUNDS, 2), taking turns. Under Wine the sound
# server's share of the latency steps up by 10 to 25 ms at a playback underrun of its own, at a
# moment of chance, in either program, so one run's median says less than several taken in turn.
# Prints, per server and round, the end-to-end latency of both (median, p95 and the lowest, the
# latency before any such step) and their differences, and over the rounds the median of the
# differences; the share of bit-exact 100 ms windows, the playback underruns, latency changes and
# the driver's own latency steps, and the range of its resampling ratio; then the resampler's
# THD+N on a 1 kHz tone at a 200 ppm skew, from the unit test's synthetic clock.
#   live-bench.sh BUILD_DIR [SECONDS] [SERVER...]   (with the Wine session running;
#                                                    scripts/bench.sh does that)
set -uo pipefail
build="$(cd "$1" && pwd)"
seconds="${2:-60}"
shift $(($# > 1 ? 2 : 1))
servers=("$@")
[ ${#servers[@]} -eq 0 ] && servers=(pulseaudio pipewire)
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
started=()
stop_servers() {
    for server in "${started[@]}"; do
        "$root/scripts/pulse-server.sh" stop "$build" "$server"
    done
}
trap stop_servers EXIT

# One run's figures from its output: field NAME of the run's lines.
figure() {
    local file="$1" what="$2"
    case "$what" in
    median) sed -n 's/^end-to-end latency: median \([0-9.]*\) ms.*/\1/p' "$file" ;;
    p95) sed -n 's/^end-to-end latency: .* p95 \([0-9.]*\) ms.*/\1/p' "$file" ;;
    min) sed -n 's/^end-to-end latency: .* min \([0-9.]*\) ms.*/\1/p' "$file" ;;
    exact) sed -n 's/^bit-exact 100 ms windows: .*(\([0-9.]*\) %).*/\1/p' "$file" ;;
    changes) sed -n 's/.*latency changes (glitches): \([0-9]*\).*/\1/p' "$file" ;;
    underruns) sed -n 's/.*playback ran dry \([0-9]*\) times.*/\1/p' "$file" ;;
    latency_raised) sed -n 's/.*latency raised \([0-9]*\) times, lowered \([0-9]*\) times.*/\1 raised, \2 lowered/p' "$file" ;;
    ratio) sed -n 's/.*resampling ratio \([0-9.]* to [0-9.]*\).*/\1/p' "$file" ;;
    esac | head -n1
}

rounds="${KELVAN_BENCH_ROUNDS:-2}"
# One difference of medians (Kelvan's minus the loop's), or n/a.
difference() {
    if [ -n "$1" ] && [ -n "$2" ]; then
        awk -v k="$1" -v l="$2" 'BEGIN { printf "%+.1f", k - l }'
    else
        echo "n/a"
    fi
}

summary=()
for server in "${servers[@]}"; do
    if ! "$root/scripts/pulse-server.sh" start "$build" "$server"; then
        summary+=("$server: the server did not start")
        continue
    fi
    started+=("$server")
    differences=()
    for round in $(seq 1 "$rounds"); do
        echo "live_bench: $server, round $round: Kelvan, $seconds s of live audio"
        kelvan="$build/test-artefacts/live_bench_${server}_$round.txt"
        KELVAN_SOUND_SERVER="$server" KELVAN_TEST_NAME="live_bench_${server}_$round" \
            "$root/tests/live/live-run.sh" "$build" "$seconds" figures 2>&1 | tee "$kelvan"
        echo "live_bench: $server, round $round: the bare WASAPI loop, $seconds s of live audio"
        loop="$build/test-artefacts/live_bench_loop_${server}_$round.txt"
        KELVAN_SOUND_SERVER="$server" KELVAN_LIVE_PROGRAM=loop \
            KELVAN_TEST_NAME="live_bench_loop_${server}_$round" \
            "$root/tests/live/live-run.sh" "$build" "$seconds" figures 2>&1 | tee "$loop"
        k="$(figure "$kelvan" median)"
        l="$(figure "$loop" median)"
        d="$(difference "$k" "$l")"
        [ "$d" != n/a ] && differences+=("$d")
        summary+=("$(printf '%s, round %s: Kelvan %s ms median, %s ms p95, %s ms lowest; bare loop %s ms median, %s ms p95, %s ms lowest; difference %s ms (lowest %s ms)' \
            "$server" "$round" "${k:-n/a}" "$(figure "$kelvan" p95)" "$(figure "$kelvan" min)" \
            "${l:-n/a}" "$(figure "$loop" p95)" "$(figure "$loop" min)" "$d" \
            "$(difference "$(figure "$kelvan" min)" "$(figure "$loop" min)")")")
        summary+=("$(printf '%s, round %s: bit-exact windows %s %% (loop %s %%); underruns %s (loop %s); latency changes %s (loop %s); driver latency steps: %s; resampling ratio %s' \
            "$server" "$round" "$(figure "$kelvan" exact)" "$(figure "$loop" exact)" \
            "$(figure "$kelvan" underruns)" "$(figure "$loop" underruns)" \
            "$(figure "$kelvan" changes)" "$(figure "$loop" changes)" \
            "$(figure "$kelvan" latency_raised)" "$(figure "$kelvan" ratio)")")
    done
    "$root/scripts/pulse-server.sh" stop "$build" "$server"
    if [ ${#differences[@]} -gt 0 ]; then
        summary+=("$(printf '%s: median of the %s differences %s ms' "$server" "${#differences[@]}" \
            "$(printf '%s\n' "${differences[@]}" | sort -g | awk '{ v[NR] = $1 } END { if (NR % 2) printf "%+.1f", v[(NR + 1) / 2]; else printf "%+.1f", (v[NR / 2] + v[NR / 2 + 1]) / 2 }')")")
    fi
done

echo "live_bench: the resampler on a synthetic clock"
KELVAN_TEST_NAME=live_bench_resampler KELVAN_TEST_SUMMARY=none \
    "$root/scripts/wine-test.sh" "$build" "$build/bin/systemaudio_unit_tests.exe" \
    "--test-case=*fixed skew*,*two clocks*" 2>&1 | grep 'THD+N' | tee "$build/test-artefacts/live_bench_resampler.txt"

echo
echo "live_bench: summary ($seconds s per run)"
printf '  %s\n' "${summary[@]}"
sed 's/^/  resampler: /' "$build/test-artefacts/live_bench_resampler.txt"
