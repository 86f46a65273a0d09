# Sourced by scripts/run.sh for --live: the program streams from the system's default recording
# device to its default playback device through the project's system-audio driver, which the run
# command registers as "ASIO4ALL v2" in its own Wine prefix only. Under Wine that driver reaches
# the sound server through PulseAudio's protocol (PulseAudio itself, or PipeWire's pulse server).

# The driver the run command registers in live mode.
kelvan_live_class_id() {
    grep -o '{[0-9A-F-]\{36\}}' "$1/systemaudio/SystemAudioIds.h" | head -n1
}

# Says which devices will be used, or says plainly why live audio cannot run and answers 1.
kelvan_live_check() {
    if ! command -v pactl >/dev/null; then
        echo "run: --live needs pactl (package pulseaudio-utils) to find the sound server" >&2
        return 1
    fi
    local info
    if ! info="$(pactl info 2>/dev/null)"; then
        echo "run: --live: no sound server is running (PulseAudio or PipeWire's pulse server);" \
            "start one, or run without --live for the demo audio" >&2
        return 1
    fi
    local sink source
    sink="$(sed -n 's/^Default Sink: //p' <<<"$info")"
    source="$(sed -n 's/^Default Source: //p' <<<"$info")"
    if [ -z "$sink" ] || [ "$sink" = "@DEFAULT_SINK@" ] || [[ "$sink" == auto_null* ]]; then
        echo "run: --live: the sound server has no playback device" >&2
        return 1
    fi
    if [ -z "$source" ] || [ "$source" = "@DEFAULT_SOURCE@" ] || [[ "$source" == *.monitor ]]; then
        echo "run: --live: the sound server has no recording device (only the monitor of" \
            "\"$sink\")" >&2
        return 1
    fi
    echo "run: live audio through $(sed -n 's/^Server Name: //p' <<<"$info")"
    echo "run: recording from: $(kelvan_live_description sources "$source") ($source)"
    echo "run: playing to:     $(kelvan_live_description sinks "$sink") ($sink)"
}

# The description the server gives a device: kelvan_live_description sinks|sources NAME
kelvan_live_description() {
    pactl list "$1" 2>/dev/null | awk -v name="$2" '
        $1 == "Name:" { current = $2 }
        $1 == "Description:" && current == name { sub(/^[ \t]*Description: /, ""); print; exit }'
}
