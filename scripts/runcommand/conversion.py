"""Audio files in formats the demo driver does not play (FLAC, Ogg Vorbis, MP3, AIFF, WAV of other
depths and encodings, and whatever else sox reads), converted on this side to a WAV file it
plays: 16-bit PCM for sources of up to 16 bits, 32-bit float for deeper ones, at the file's own
rate and with its channels, never resampled and never dithered, so that nothing the source holds
is lost. And the recording written in the format the output's extension names. The conversions
are sox's (Debian's sox, with libsox-fmt-base and libsox-fmt-mp3): no decoder of the project's."""

import os
import shutil
import subprocess
import tempfile

# The rates the demo driver runs at.
MIN_RATE = 8000
MAX_RATE = 192000
MAX_CHANNELS = 64


class Unreadable(Exception):
    """sox cannot read the file; the text says why, in sox's words."""


class Probe:
    """What sox reads from a file's header."""

    def __init__(self):
        self.type = ""       # sox's name of the format, e.g. flac
        self.encoding = ""   # e.g. 24-bit FLAC, Vorbis
        self.channels = 0
        self.rate = 0
        self.bits = 0        # the precision of its samples
        self.frames = 0      # as the header says (an estimate for some formats)

    def describe(self):
        return f"{self.encoding or self.type}, {self.channels} ch, {self.rate} Hz"

    def target_is_float(self):
        """More than 16 bits go to 32-bit float, which holds up to 24 exactly."""
        return self.bits > 16


def available():
    return shutil.which("sox") is not None and shutil.which("soxi") is not None


def _sox_reason(stderr):
    """sox's own reason, without its program prefix: the last line that says FAIL."""
    lines = [line.strip() for line in stderr.splitlines() if line.strip()]
    for line in reversed(lines):
        if " FAIL " in line:
            return line.split(" FAIL ", 1)[1].removeprefix("formats: ")
    return lines[-1] if lines else "sox cannot read it"


def _failed(done):
    """sox's reason when it failed, else an empty text. sox says FAIL and still ends with 0 when
    it could not write its output (a full disk)."""
    if done.returncode != 0 or " FAIL " in done.stderr:
        return _sox_reason(done.stderr)
    return ""


def _run(arguments):
    return subprocess.run(arguments, stdin=subprocess.DEVNULL, capture_output=True, text=True,
                          check=False)


def _number(text):
    digits = "".join(c for c in text.split("-")[0] if c.isdigit())
    return int(digits) if digits else 0


def probe(path):
    """The file's format as sox reads it; raises Unreadable."""
    done = _run(["soxi", "-V1", path])
    if done.returncode != 0:
        raise Unreadable(_sox_reason(done.stderr))
    found = Probe()
    for line in done.stdout.splitlines():
        name, _, value = line.partition(":")
        name, value = name.strip(), value.strip()
        if name == "Channels":
            found.channels = _number(value)
        elif name == "Sample Rate":
            found.rate = _number(value)
        elif name == "Precision":
            found.bits = _number(value)
        elif name == "Sample Encoding":
            found.encoding = value
        elif name == "Duration" and "=" in value:
            found.frames = _number(value.split("=", 1)[1])
    kind = _run(["soxi", "-V1", "-t", path])
    found.type = kind.stdout.strip() if kind.returncode == 0 else ""
    if found.channels < 1 or found.rate < 1:
        raise Unreadable("sox finds no audio format in it")
    return found


def playable_problem(found):
    """Why the demo driver could not play the converted file either; empty when it can."""
    if not 1 <= found.channels <= MAX_CHANNELS:
        return f"{found.channels} channels (1 to {MAX_CHANNELS} only)"
    if not MIN_RATE <= found.rate <= MAX_RATE:
        return f"it is at {found.rate} Hz ({MIN_RATE} to {MAX_RATE} Hz only)"
    return ""


def to_wav(source, found, target):
    """Writes source as a WAV file the demo driver plays; answers sox's reason when it could not,
    else an empty text."""
    if found.target_is_float():
        encoding = ["-e", "floating-point", "-b", "32"]
    else:
        encoding = ["-e", "signed-integer", "-b", "16"]
    # -D: no dither, which sox would add where it reduces the depth; the depth never goes down
    # but for sources deeper than 24 bits, where float keeps 24.
    reason = _failed(_run(["sox", "-D", "-V1", str(source), "-t", "wav", *encoding,
                           str(target)]))
    if reason and os.path.lexists(target):
        os.unlink(target)
    return reason


def writable(kind):
    """Why sox cannot write files of that type (its name, the file's extension), in sox's words;
    empty when it can. Asked by writing a moment of silence, as the recording will be written."""
    with tempfile.TemporaryDirectory(prefix="kelvan-format-") as folder:
        done = _run(["sox", "-V1", "-n", "-r", "44100", "-c", "2", "-b", "16", "-t", kind,
                     os.path.join(folder, "probe." + kind), "trim", "0", "0.01"])
    return _failed(done)


def from_recording(recording, target, kind):
    """Writes the 16-bit recording as a file of sox's type kind, through a partial file that
    becomes target only once sox has written all of it. Answers why it could not, else an empty
    text."""
    partial = target.with_name(target.name + ".partial")
    reason = _failed(_run(["sox", "-D", "-V1", str(recording), "-t", kind, str(partial)]))
    if not reason:
        try:
            os.replace(partial, target)
        except OSError as error:
            reason = error.strerror
    if reason and os.path.lexists(partial):
        os.unlink(partial)
    return reason
