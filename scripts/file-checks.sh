# Sourced by run.sh: reads the headers of the files a user names, so that the run can refuse
# what would not work before anything starts, and say why.

# Bytes of a file: kelvan_hex FILE OFFSET COUNT prints them as hexadecimal digits;
# kelvan_u16/kelvan_u32 FILE OFFSET print a little-endian number.
kelvan_hex() { od -An -v -tx1 -j "$2" -N "$3" -- "$1" | tr -d ' \n'; }
kelvan_u16() { od -An -tu2 --endian=little -j "$2" -N 2 -- "$1" | tr -d ' \n'; }
kelvan_u32() { od -An -tu4 --endian=little -j "$2" -N 4 -- "$1" | tr -d ' \n'; }

# kelvan_check_wav FILE: reads the file as the demo driver does (16-bit PCM or 32-bit float, 1 to
# 64 channels, plain or extensible format). Sets wav_problem (empty when the driver can play
# it), wav_rate, wav_channels and wav_frames; answers 1 when it cannot.
kelvan_check_wav() {
    local file="$1"
    wav_problem="" wav_rate=0 wav_channels=0 wav_frames=0
    local size
    size="$(stat -L -c %s -- "$file")"
    if [ "$size" -lt 12 ] || [ "$(kelvan_hex "$file" 0 4)" != 52494646 ] ||
        [ "$(kelvan_hex "$file" 8 4)" != 57415645 ]; then
        wav_problem="not a RIFF WAVE file"
        return 1
    fi
    local position=12 chunks=0 have_format=0 have_data=0 data_bytes=0 align=1
    local id chunk body available tag bits
    while [ "$have_format" -eq 0 ] || [ "$have_data" -eq 0 ]; do
        if [ $((size - position)) -lt 8 ]; then
            [ "$have_format" -eq 1 ] && wav_problem="no data chunk" || wav_problem="no fmt chunk"
            return 1
        fi
        chunks=$((chunks + 1))
        if [ "$chunks" -gt 1000 ]; then
            wav_problem="more than 1000 chunks before the audio"
            return 1
        fi
        id="$(kelvan_hex "$file" "$position" 4)"
        chunk="$(kelvan_u32 "$file" $((position + 4)))"
        body=$((position + 8))
        available=$((size - body))
        case "$id" in
        666d7420) # "fmt "
            if [ "$chunk" -lt 16 ] || [ "$chunk" -gt 1024 ] || [ "$chunk" -gt "$available" ]; then
                wav_problem="fmt chunk of impossible size"
                return 1
            fi
            tag="$(kelvan_u16 "$file" "$body")"
            wav_channels="$(kelvan_u16 "$file" $((body + 2)))"
            wav_rate="$(kelvan_u32 "$file" $((body + 4)))"
            align="$(kelvan_u16 "$file" $((body + 12)))"
            bits="$(kelvan_u16 "$file" $((body + 14)))"
            if [ "$tag" -eq 65534 ]; then # WAVE_FORMAT_EXTENSIBLE: the real tag is in its GUID
                if [ "$chunk" -lt 40 ] || [ "$(kelvan_u16 "$file" $((body + 16)))" -lt 22 ]; then
                    wav_problem="extensible fmt chunk too short"
                    return 1
                fi
                # The tail of every KSDATAFORMAT_SUBTYPE GUID; its first two bytes are the tag.
                local tail=000000001000800000aa00389b71
                if [ "$(kelvan_hex "$file" $((body + 26)) 14)" != "$tail" ]; then
                    wav_problem="unknown extensible subformat"
                    return 1
                fi
                tag="$(kelvan_u16 "$file" $((body + 24)))"
            fi
            if ! { [ "$tag" -eq 1 ] && [ "$bits" -eq 16 ]; } &&
                ! { [ "$tag" -eq 3 ] && [ "$bits" -eq 32 ]; }; then
                case "$tag" in
                1) wav_problem="$bits-bit PCM" ;;
                3) wav_problem="$bits-bit float" ;;
                *) wav_problem="$(printf 'encoding 0x%04X' "$tag")" ;;
                esac
                wav_problem="$wav_problem (16-bit PCM and 32-bit float only)"
                return 1
            fi
            if [ "$wav_channels" -lt 1 ] || [ "$wav_channels" -gt 64 ]; then
                wav_problem="$wav_channels channels (1 to 64 only)"
                return 1
            fi
            if [ "$wav_rate" -eq 0 ] || [ "$wav_rate" -gt 1000000 ]; then
                wav_problem="impossible sample rate"
                return 1
            fi
            if [ "$align" -ne $((wav_channels * bits / 8)) ]; then
                wav_problem="block alignment does not match channels and sample size"
                return 1
            fi
            have_format=1
            ;;
        64617461) # "data"; a recording cut short claims more than there is
            data_bytes=$((chunk < available ? chunk : available))
            have_data=1
            ;;
        *)
            if [ "$chunk" -gt "$available" ]; then
                wav_problem="a chunk runs past the end of the file"
                return 1
            fi
            ;;
        esac
        [ "$chunk" -gt "$available" ] && break
        position=$((body + chunk + (chunk & 1)))
    done
    if [ "$have_format" -eq 0 ]; then
        wav_problem="no fmt chunk before the end of the file"
        return 1
    fi
    wav_frames=$((data_bytes / align))
}

# kelvan_check_dll FILE: sets dll_problem to why the file is not a 32-bit Windows DLL (empty
# when it is one); answers 1 when it is not.
kelvan_check_dll() {
    local file="$1" size pe machine
    dll_problem=""
    size="$(stat -L -c %s -- "$file")"
    if [ "$size" -lt 64 ] || [ "$(kelvan_hex "$file" 0 2)" != 4d5a ]; then
        dll_problem="is not a Windows DLL"
        return 1
    fi
    pe="$(kelvan_u32 "$file" 60)"
    if [ $((pe + 24)) -gt "$size" ] || [ "$(kelvan_hex "$file" "$pe" 4)" != 50450000 ]; then
        dll_problem="is not a Windows DLL"
        return 1
    fi
    machine="$(kelvan_u16 "$file" $((pe + 4)))"
    case "$machine" in
    332) ;; # i386
    34404) dll_problem="is a 64-bit DLL; Kelvan loads 32-bit plug-ins" ;;
    *)
        dll_problem="$(printf 'is built for another processor (machine 0x%04X);' "$machine")"
        dll_problem="$dll_problem Kelvan loads 32-bit x86 plug-ins"
        ;;
    esac
    [ -n "$dll_problem" ] && return 1
    if [ $(($(kelvan_u16 "$file" $((pe + 22))) & 0x2000)) -eq 0 ]; then
        dll_problem="is a program, not a DLL"
        return 1
    fi
    return 0
}
