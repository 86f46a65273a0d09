"""What the user asked for: the command line, and the environment variables it takes precedence
over. Every refusal is one line and exit code 2, before anything has started."""

import argparse
import math
import os
import re
import sys

from runcommand import exitcodes

DESCRIPTION = """\
Builds Kelvan Engine and runs it under Wine, with a demo audio driver that plays test tones or a
file into the program and records what comes back, and the example effect as its plug-in."""

EPILOG = """\
The options take precedence over KELVAN_RUN_SECONDS, KELVAN_DEMO_INPUT, KELVAN_DEMO_RECORDING
and KELVAN_DEMO_SAMPLE_TYPE. Paths may be Unix paths or Windows paths (Z:\\...). A box of the
program that waits for an answer is said on the terminal, where you answer it by typing its
button; without a terminal the run ends once it has waited KELVAN_RUN_BOX_SECONDS (default 30).
The exit codes are listed in the README."""

SEE_HELP = "(see scripts/run.sh --help)"

# 23 days. The run tool counts the time in milliseconds; no run of that length is meant.
MAX_SECONDS = 23 * 24 * 3600

_LOOP_VALUES = ("", "0", "1")
DEFAULT_BOX_SECONDS = 30


class Refusal(Exception):
    """A value the run cannot use: said on one line, and the run ends with code."""

    def __init__(self, text, code=exitcodes.REFUSED):
        super().__init__(text)
        self.code = code


class Setting:
    """One value and where it came from: the option, or the environment variable it overrides."""

    def __init__(self, variable):
        self.value = os.environ.get(variable, "")
        self.name = variable
        self.given = False  # by an option

    def set(self, option, value):
        self.value, self.name, self.given = value, option, True


class RunOptions:
    def __init__(self):
        self.plugin = ""
        self.input = Setting("KELVAN_DEMO_INPUT")
        self.output = Setting("KELVAN_DEMO_RECORDING")
        self.seconds = Setting("KELVAN_RUN_SECONDS")
        self.sample_type = Setting("KELVAN_DEMO_SAMPLE_TYPE")
        self.mode = "demo"  # demo, render or live
        self.device_rate = False  # live at the playback device's rate
        self.jack = None  # live through JACK: True only, False never, None when one answers
        self.jack_server = None  # the JACK server a live run takes (jack.Server), once chosen
        self.close_after = None  # seconds, as a text, or None: until the window is closed
        # How long a box of the program may wait for an answer without a terminal to give it at.
        self.box_seconds = Setting("KELVAN_RUN_BOX_SECONDS")


class _Parser(argparse.ArgumentParser):
    """argparse, with its complaints as the run's one-line refusals."""

    _SAID = (
        (re.compile(r"^argument (\S+): expected one argument$"), "{0} needs a value " + SEE_HELP),
        (re.compile(r"^argument (\S+): ignored explicit argument .*$"), "{0} takes no value"),
        (re.compile(r"^argument (\S+): not allowed with argument (\S+)$"),
         "{1} and {0} do not go together"),
        (re.compile(r"^unrecognized arguments: (\S+).*$"), "unknown option {0} " + SEE_HELP),
    )

    def error(self, message):
        for pattern, text in self._SAID:
            found = pattern.match(message)
            if found:
                raise Refusal(text.format(*found.groups()))
        raise Refusal(f"{message} {SEE_HELP}")


def build_parser():
    parser = _Parser(prog="scripts/run.sh", description=DESCRIPTION, epilog=EPILOG,
                     formatter_class=argparse.RawDescriptionHelpFormatter, add_help=False,
                     allow_abbrev=False)
    parser.add_argument("--plugin", metavar="FILE",
                        help="use this DLL as the plug-in (dsp_dee.dll), for this run only")
    parser.add_argument("--input", metavar="FILE",
                        help="play this file instead of the test tones, at its own rate (8000 to "
                             "192000 Hz, never resampled), 1 to 64 channels: WAV, or FLAC, Ogg "
                             "Vorbis, MP3, AIFF and anything else sox reads, converted first; it "
                             "repeats unless KELVAN_DEMO_LOOP=0")
    parser.add_argument("--output", metavar="FILE",
                        help="write the processed audio here, in the format its extension names: "
                             "WAV, or any format sox writes (FLAC, MP3, Ogg Vorbis...) (default "
                             "build/bin/demo-recording.wav)")
    parser.add_argument("--seconds", metavar="N",
                        help="close the window after N seconds (without a display: 5 unless "
                             "given), at most 23 days")
    parser.add_argument("--float32", action="store_true",
                        help="the demo driver offers Float32LSB channels instead of Int32LSB")
    modes = parser.add_mutually_exclusive_group()
    modes.add_argument("--render", action="store_true",
                       help="run the --input file through the plug-in as fast as it goes into "
                            "--output, then close the program")
    modes.add_argument("--live", action="store_true",
                       help="live audio from the system's own devices: through JACK when a JACK "
                            "server answers (jackd, or PipeWire with its JACK library), else "
                            "through the system's sound server")
    jack = parser.add_mutually_exclusive_group()
    jack.add_argument("--jack", action="store_true",
                      help="with --live: through JACK only (without a JACK server the run ends "
                           "with 1)")
    jack.add_argument("--no-jack", action="store_true",
                      help="with --live: through the system's sound server, even when a JACK "
                           "server answers")
    parser.add_argument("--device-rate", action="store_true",
                        help="with --live: stream at the playback device's own rate instead of "
                             "44100 Hz, so that the sound server converts nothing (PipeWire runs "
                             "at 48000 Hz by default)")
    parser.add_argument("--help", "-h", action="help", help="this text")
    return parser


def seconds_problem(value):
    """Why a number of seconds cannot be used, as the end of a sentence; empty when it can."""
    try:
        seconds = float(value)
    except ValueError:
        seconds = math.nan
    if not math.isfinite(seconds) or seconds <= 0:
        return f'must be a positive number of seconds, not "{value}"'
    if seconds > MAX_SECONDS:
        return f'must be at most {MAX_SECONDS} seconds (23 days), not "{value}"'
    return ""


def parse(arguments):
    """The options, checked as far as they can be without the files. Prints the help and exits
    for --help."""
    given = build_parser().parse_args(arguments)
    options = RunOptions()
    for name in ("plugin", "input", "output", "seconds"):
        value = getattr(given, name)
        if value == "":
            raise Refusal(f"--{name} needs a value {SEE_HELP}")
        if value is None:
            continue
        if name == "plugin":
            options.plugin = value
        else:
            getattr(options, name).set(f"--{name}", value)
    if given.float32:
        options.sample_type.set("--float32", "float32")
    options.device_rate = given.device_rate
    options.jack = True if given.jack else False if given.no_jack else None
    options.mode = "render" if given.render else "live" if given.live else "demo"

    if options.device_rate and options.mode != "live":
        raise Refusal("--device-rate goes with --live only: the demo driver runs at the rate of "
                      "its input")
    if options.jack is not None and options.mode != "live":
        raise Refusal(f"{'--jack' if options.jack else '--no-jack'} goes with --live only")
    if options.mode == "live":
        # Live audio plays the system's devices: nothing of the demo driver's applies.
        for setting in (options.input, options.output, options.sample_type):
            if setting.given:
                raise Refusal(f"{setting.name} does not go with --live, which plays the system's "
                              "devices")
            setting.value = ""

    seconds = options.seconds
    if seconds.value:
        problem = seconds_problem(seconds.value)
        if problem:
            raise Refusal(f"{seconds.name} {problem}")
    box = options.box_seconds
    if box.value and seconds_problem(box.value):
        raise Refusal(f"{box.name} {seconds_problem(box.value)}")
    box.value = format(float(box.value or DEFAULT_BOX_SECONDS), "g")
    if options.mode == "render" and seconds.given:
        raise Refusal("--seconds does not go with --render: a render ends with its input")
    if options.sample_type.value not in ("", "int32", "float32"):
        raise Refusal(f'{options.sample_type.name} must be int32 or float32, not '
                      f'"{options.sample_type.value}"')
    loop = os.environ.get("KELVAN_DEMO_LOOP")
    if loop is not None and loop not in _LOOP_VALUES:
        raise Refusal(f'KELVAN_DEMO_LOOP must be 0 (play the file once) or 1 (repeat it), not '
                      f'"{loop}"')

    headless = not os.environ.get("DISPLAY")
    if options.mode != "render":
        # In the one form the run tool reads: "1e3" and "1_000" are numbers here too.
        if seconds.given:
            options.close_after = format(float(seconds.value), "g")
        elif headless:
            options.close_after = format(float(seconds.value or "5"), "g")
    return options


def write_help():
    build_parser().print_help(sys.stdout)
