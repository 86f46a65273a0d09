"""Live audio through JACK (--live when a JACK server answers, or --jack): the program streams
through the project's JACK driver (bin/jack/kelvanjack.dll, a Wine-native library), which the run
registers as the driver the program opens, in its own Wine prefix only. Its JACK client "Kelvan"
is connected to the system's first two capture and playback ports. The server may be jackd, or
PipeWire through its JACK library (the 32-bit one of pipewire-jack:i386)."""

import os
import subprocess

# PipeWire's JACK library for 32-bit programs, which takes the place of jackd's for the driver.
PIPEWIRE_JACK = "/usr/lib/i386-linux-gnu/pipewire-0.3/jack"


class Server:
    """A JACK server that answered: which kind, its rate and period, and the latencies of its
    first physical capture and playback ports (frames; -1 without such a port)."""

    def __init__(self, kind, library_path, figures):
        self.kind = kind
        self.library_path = library_path
        self.rate = figures.get("rate", 0)
        self.period = figures.get("period", 0)
        self.capture = figures.get("capture", -1)
        self.playback = figures.get("playback", -1)

    def milliseconds(self, frames):
        return 1000.0 * frames / self.rate if self.rate else 0.0


def _ask(probe, library_path):
    environment = dict(os.environ)
    if library_path:
        environment["LD_LIBRARY_PATH"] = library_path + (
            ":" + environment["LD_LIBRARY_PATH"] if environment.get("LD_LIBRARY_PATH") else "")
    try:
        done = subprocess.run([probe, "server"], stdin=subprocess.DEVNULL, capture_output=True,
                              text=True, env=environment, timeout=10, check=False)
    except (OSError, subprocess.TimeoutExpired):
        return None
    if done.returncode != 0:
        return None
    figures = {}
    for line in done.stdout.splitlines():
        name, _, value = line.partition(" ")
        try:
            figures[name] = int(value)
        except ValueError:
            pass
    return figures if figures.get("rate") and figures.get("period") else None


def find_server(bin_dir):
    """The JACK server that answers: jackd (through jackd's library, JACK_DEFAULT_SERVER
    choosing among several), or else PipeWire through its JACK library; None when none does."""
    probe = os.path.join(bin_dir, "jack", "jack_probe")
    if not os.access(probe, os.X_OK):
        return None
    figures = _ask(probe, "")
    if figures is not None:
        return Server("jackd", "", figures)
    if os.path.isdir(PIPEWIRE_JACK):
        figures = _ask(probe, PIPEWIRE_JACK)
        if figures is not None:
            return Server("PipeWire", PIPEWIRE_JACK, figures)
    return None


def describe(server, say):
    """Says which path the run takes and the latency it expects."""
    say(f"run: live audio through JACK ({server.kind}): {server.period} frames at {server.rate} "
        f"Hz, a period of {server.milliseconds(server.period):.1f} ms")
    if server.capture >= 0 and server.playback >= 0:
        total = server.capture + server.playback
        say(f"run: expected latency from input to output: {total} frames "
            f"({server.milliseconds(total):.1f} ms), the server's own (capture {server.capture}, "
            f"playback {server.playback}); Kelvan adds none, its output leaves in the cycle its "
            f"input came in")
    else:
        say("run: the server has no physical capture or playback ports: connect Kelvan's ports "
            "(in_1, in_2, out_1, out_2) yourself; Kelvan adds no latency of its own")


def environment(server, bin_dir):
    """What the program's Wine needs to load the driver and reach the server."""
    os.environ["WINEDLLPATH"] = os.path.join(bin_dir, "jack")
    if server.library_path:
        previous = os.environ.get("LD_LIBRARY_PATH")
        os.environ["LD_LIBRARY_PATH"] = server.library_path + (":" + previous if previous else "")
