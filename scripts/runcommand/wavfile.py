"""WAV files, read as the demo driver reads them: 16-bit PCM or 32-bit float, 1 to 64 channels,
plain or extensible format. The one reader of the format on this side."""

import os
import struct

FORMAT_PCM = 1
FORMAT_FLOAT = 3
FORMAT_EXTENSIBLE = 0xFFFE
# The tail of every KSDATAFORMAT_SUBTYPE GUID; its first two bytes are the format tag.
_SUBTYPE_TAIL = bytes.fromhex("000000001000800000aa00389b71")
_MAX_CHUNKS = 1000
NOT_WAV = "not a RIFF WAVE file"
HEADER_BYTES = 44  # of the plain header the demo driver writes


class WavInfo:
    def __init__(self):
        self.tag = 0
        self.channels = 0
        self.rate = 0
        self.bits = 0
        self.align = 1
        self.data_offset = 0   # where the audio begins
        self.data_claimed = 0  # the data chunk's size as its header says
        self.data_bytes = 0    # of it, what the file holds
        self.problem = ""      # empty when the demo driver can play the file

    @property
    def frames(self):
        return self.data_bytes // self.align if self.align else 0


def _format_problem(info):
    if not ((info.tag == FORMAT_PCM and info.bits == 16) or
            (info.tag == FORMAT_FLOAT and info.bits == 32)):
        if info.tag == FORMAT_PCM:
            kind = f"{info.bits}-bit PCM"
        elif info.tag == FORMAT_FLOAT:
            kind = f"{info.bits}-bit float"
        else:
            kind = f"encoding 0x{info.tag:04X}"
        return f"{kind} (16-bit PCM and 32-bit float only)"
    if not 1 <= info.channels <= 64:
        return f"{info.channels} channels (1 to 64 only)"
    if info.rate == 0 or info.rate > 1000000:
        return "impossible sample rate"
    if info.align != info.channels * info.bits // 8:
        return "block alignment does not match channels and sample size"
    return ""


def _read_format(info, body):
    info.tag, info.channels, info.rate = struct.unpack_from("<HHI", body, 0)
    info.align, info.bits = struct.unpack_from("<HH", body, 12)
    if info.tag == FORMAT_EXTENSIBLE:
        if len(body) < 40 or struct.unpack_from("<H", body, 16)[0] < 22:
            return "extensible fmt chunk too short"
        if body[26:40] != _SUBTYPE_TAIL:
            return "unknown extensible subformat"
        info.tag = struct.unpack_from("<H", body, 24)[0]
    return _format_problem(info)


def read(path):
    """The file's format and audio, or, in problem, why the demo driver cannot play it."""
    info = WavInfo()
    size = os.stat(path).st_size
    with open(path, "rb") as file:
        head = file.read(12)
        if len(head) < 12 or head[0:4] != b"RIFF" or head[8:12] != b"WAVE":
            info.problem = NOT_WAV
            return info
        position, have_format, have_data = 12, False, False
        for _ in range(_MAX_CHUNKS):
            if have_format and have_data:
                break
            if size - position < 8:
                info.problem = "no data chunk" if have_format else "no fmt chunk"
                return info
            file.seek(position)
            chunk_id, chunk = struct.unpack("<4sI", file.read(8))
            body = position + 8
            available = size - body
            if chunk_id == b"fmt ":
                if chunk < 16 or chunk > 1024 or chunk > available:
                    info.problem = "fmt chunk of impossible size"
                    return info
                info.problem = _read_format(info, file.read(chunk))
                if info.problem:
                    return info
                have_format = True
            elif chunk_id == b"data":
                # A recording cut short claims more than there is.
                info.data_offset, info.data_claimed = body, chunk
                info.data_bytes = min(chunk, available)
                have_data = True
            elif chunk > available:
                info.problem = "a chunk runs past the end of the file"
                return info
            if chunk > available:
                break
            position = body + chunk + (chunk & 1)
        else:
            info.problem = "more than 1000 chunks before the audio"
            return info
    if not have_format:
        info.problem = "no fmt chunk before the end of the file"
    return info
