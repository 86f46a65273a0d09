"""What the user asked for: the command line, and the environment variables it takes precedence
over. Every refusal is one line and exit code 2, before anything has started."""

import os
import re
import sys

from runcommand import exitcodes

USAGE = """\
usage: scripts/run.sh [options]
Builds Kelvan Engine and runs it under Wine, with a demo audio driver that plays test tones or a
file into the program and records what comes back, and the example effect as its plug-in.

  --plugin FILE   use this DLL as the plug-in (dsp_dee.dll), for this run only
  --input FILE    play this file instead of the test tones, at its own rate (8000 to 192000 Hz,
                  never resampled), 1 to 64 channels: WAV, or FLAC, Ogg Vorbis, MP3, AIFF and
                  anything else sox reads, converted first; it repeats unless KELVAN_DEMO_LOOP=0
  --output FILE   write the processed audio here, as WAV, or as FLAC when FILE ends in .flac
                  (default build/bin/demo-recording.wav)
  --seconds N     close the window after N seconds (without a display: 5 unless given)
  --float32       the demo driver offers Float32LSB channels instead of Int32LSB
  --render        run the --input file through the plug-in as fast as it goes into --output,
                  then close the program
  --live          live audio from the system's own devices
  --device-rate   with --live: stream at the playback device's own rate instead of 44100 Hz, so
                  that the sound server converts nothing (PipeWire runs at 48000 Hz by default)
  --help          this text

The options take precedence over KELVAN_RUN_SECONDS, KELVAN_DEMO_INPUT, KELVAN_DEMO_RECORDING
and KELVAN_DEMO_SAMPLE_TYPE. Paths may be Unix paths or Windows paths (Z:\\...).
"""

SEE_HELP = "(see scripts/run.sh --help)"

# The run tool counts time in 32-bit milliseconds; a longer run is no longer a number of seconds
# anyone means.
MAX_SECONDS = 2000000

_SECONDS = re.compile(r"^([0-9]+\.?[0-9]*|\.[0-9]+)$")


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
        self.close_after = None  # seconds, or None: until the window is closed


def _take_value(option, value, given, rest):
    if not given:
        if not rest:
            raise Refusal(f"{option} needs a value {SEE_HELP}")
        value = rest.pop(0)
    if value == "":
        raise Refusal(f"{option} needs a value {SEE_HELP}")
    return value


def parse(arguments):
    """The options, checked as far as they can be without the files. Prints the help and exits
    for --help."""
    options = RunOptions()
    rest = list(arguments)
    while rest:
        option = rest.pop(0)
        value, given = "", False
        if option.startswith("--") and "=" in option:
            option, value = option.split("=", 1)
            given = True
        if option in ("--plugin", "--input", "--output", "--seconds"):
            value = _take_value(option, value, given, rest)
            if option == "--plugin":
                options.plugin = value
            else:
                getattr(options, option[2:]).set(option, value)
        elif option in ("--float32", "--render", "--live", "--device-rate", "--help", "-h"):
            if given:
                raise Refusal(f"{option} takes no value")
            if option == "--float32":
                options.sample_type.set(option, "float32")
            elif option == "--device-rate":
                options.device_rate = True
            elif option in ("--render", "--live"):
                mode = option[2:]
                if options.mode not in ("demo", mode):
                    raise Refusal("--render and --live do not go together")
                options.mode = mode
            else:
                sys.stdout.write(USAGE)
                sys.exit(0)
        else:
            raise Refusal(f"unknown option {option} {SEE_HELP}")

    if options.device_rate and options.mode != "live":
        raise Refusal("--device-rate goes with --live only: the demo driver runs at the rate of "
                      "its input")
    if options.mode == "live":
        # Live audio plays the system's devices: nothing of the demo driver's applies.
        for setting in (options.input, options.output, options.sample_type):
            if setting.given:
                raise Refusal(f"{setting.name} does not go with --live, which plays the system's "
                              "devices")
            setting.value = ""

    seconds = options.seconds
    if seconds.value:
        if not (_SECONDS.match(seconds.value) and re.search("[1-9]", seconds.value)):
            raise Refusal(f'{seconds.name} must be a positive number of seconds, not '
                          f'"{seconds.value}"')
        if float(seconds.value) > MAX_SECONDS:
            raise Refusal(f'{seconds.name} must be at most {MAX_SECONDS} seconds (23 days), not '
                          f'"{seconds.value}"')
    if options.mode == "render" and seconds.given:
        raise Refusal("--seconds does not go with --render: a render ends with its input")
    if options.sample_type.value not in ("", "int32", "float32"):
        raise Refusal(f'{options.sample_type.name} must be int32 or float32, not '
                      f'"{options.sample_type.value}"')

    headless = not os.environ.get("DISPLAY")
    if options.mode != "render":
        if seconds.given:
            options.close_after = seconds.value
        elif headless:
            options.close_after = seconds.value or "5"
    return options
