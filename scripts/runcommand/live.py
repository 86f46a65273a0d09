"""Live audio (--live): the program streams from the system's default recording device to its
default playback device through the project's system-audio driver, which the run registers as
the driver the program opens, in its own Wine prefix only. Under Wine that driver reaches the
sound server through PulseAudio's protocol (PulseAudio itself, or PipeWire's pulse server)."""

import shutil
import subprocess
import sys


def _pactl(*arguments):
    done = subprocess.run(["pactl", *arguments], stdin=subprocess.DEVNULL, capture_output=True,
                          text=True, check=False)
    return done.stdout if done.returncode == 0 else None


def _field(info, name):
    for line in info.splitlines():
        if line.startswith(name + ": "):
            return line[len(name) + 2:]
    return ""


def _description(kind, device):
    """The description the server gives a device: kind is sinks or sources."""
    listing = _pactl("list", kind) or ""
    current = None
    for line in listing.splitlines():
        stripped = line.strip()
        if stripped.startswith("Name: "):
            current = stripped[6:]
        elif stripped.startswith("Description: ") and current == device:
            return stripped[13:]
    return ""


def check():
    """Says which devices will be used, or says plainly why live audio cannot run and answers
    False."""
    if shutil.which("pactl") is None:
        print("run: --live needs pactl (package pulseaudio-utils) to find the sound server",
              file=sys.stderr)
        return False
    info = _pactl("info")
    if info is None:
        print("run: --live: no sound server is running (PulseAudio or PipeWire's pulse server); "
              "start one, or run without --live for the demo audio", file=sys.stderr)
        return False
    sink, source = _field(info, "Default Sink"), _field(info, "Default Source")
    if not sink or sink == "@DEFAULT_SINK@" or sink.startswith("auto_null"):
        print("run: --live: the sound server has no playback device", file=sys.stderr)
        return False
    if not source or source == "@DEFAULT_SOURCE@" or source.endswith(".monitor"):
        print(f'run: --live: the sound server has no recording device (only the monitor of '
              f'"{sink}")', file=sys.stderr)
        return False
    print(f"run: live audio through {_field(info, 'Server Name')}")
    print(f"run: recording from: {_description('sources', source)} ({source})")
    print(f"run: playing to:     {_description('sinks', sink)} ({sink})")
    return True
