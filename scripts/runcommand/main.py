"""The run command, from the options to the exit code: checks every value before anything
starts, takes the build folder's lock, sets up and builds, places the plug-in, starts the display
and Wine, registers the driver, runs the program through the run tool and tells what came of it."""

import hashlib
import os
import shutil
import signal
import subprocess
import sys

from runcommand import (checks, control, conversion, exitcodes, live, names,
                        options as run_options, processes, report, runlock, session, wavfile,
                        winepaths)
from runcommand.options import Refusal
from runcommand.textfile import read_text

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


def say(text):
    print(text, flush=True)


def warn(text):
    print(text, file=sys.stderr, flush=True)


def _sha256(path):
    with open(path, "rb") as file:
        return hashlib.sha256(file.read()).hexdigest()


def place_plugin(plugin, bin_dir, build):
    """Answers the program to run: the built one beside the plug-in it loads."""
    program = os.path.join(bin_dir, names.PROGRAM_FILE)
    if plugin:
        # For this run only: a copy of the program of its own, in a folder of its own, beside the
        # plug-in. Settings the plug-in keeps beside the program stay there for the next such run.
        staged = os.path.join(build, "run-plugin")
        os.makedirs(staged, exist_ok=True)
        shutil.copyfile(program, os.path.join(staged, names.PROGRAM_FILE))
        shutil.copyfile(plugin, os.path.join(staged, names.PLUGIN_FILE))
        say(f"run: plug-in: {plugin} (for this run, as {os.path.join(staged, names.PLUGIN_FILE)})")
        return os.path.join(staged, names.PROGRAM_FILE)
    # The example goes beside the program unless the user put a plug-in of their own there. The
    # marker holds the checksum of the copy the run made, so an update replaces only that.
    beside = os.path.join(bin_dir, names.PLUGIN_FILE)
    example = os.path.join(bin_dir, "example", names.PLUGIN_FILE)
    marker = os.path.join(bin_dir, ".dsp_dee.example.sha256")
    example_sum = _sha256(example)
    ours = True
    if os.path.isfile(beside):
        present = _sha256(beside)
        ours = present in (example_sum, read_text(marker))
    if ours:
        shutil.copyfile(example, beside)
        with open(marker, "w", encoding="utf-8") as text:
            text.write(example_sum + "\n")
        say(f"run: plug-in: the example effect (gain and stereo width) as {beside}")
    else:
        say(f"run: plug-in: your own {beside} (left as it is)")
    return program


def driver_environment(options, files):
    """What the demo driver plays and records, through its variables."""
    for variable in ("KELVAN_DEMO_INPUT", "KELVAN_DEMO_RECORDING", "KELVAN_DEMO_RENDER",
                     "KELVAN_SYSTEMAUDIO_RATE"):
        os.environ.pop(variable, None)
    if options.mode == "live":
        if options.device_rate:
            # The system-audio driver then runs at the device's rate only; the program reads it.
            os.environ["KELVAN_SYSTEMAUDIO_RATE"] = "device"
            say("run: streaming at the playback device's own rate")
        return
    if files.input is not None:
        played = files.input.played
        os.environ["KELVAN_DEMO_INPUT"] = played if winepaths.is_windows_path(played) \
            else winepaths.to_windows(played)
        files.input.note(say)
    if files.output:
        output = files.output
        if not winepaths.is_windows_path(output):
            output = winepaths.to_windows(files.output_path or output)
        os.environ["KELVAN_DEMO_RECORDING"] = output
    os.environ["KELVAN_DEMO_SAMPLE_TYPE"] = options.sample_type.value or "int32"
    if options.mode == "render":
        os.environ["KELVAN_DEMO_RENDER"] = "1"
        say(f"run: rendering {options.input.value} through the plug-in into "
            f"{files.flac_path or files.output}")
    else:
        os.environ["KELVAN_DEMO_RENDER"] = "0"
        if files.input is not None:
            say(f"run: input: {options.input.value}")
        else:
            say("run: input: test tones, 440 Hz left and 660 Hz right")


def convert_input(files, build):
    """Makes the WAV file the demo driver plays of an input in another format; answers False
    after saying why it could not."""
    source = files.input
    if source is None or source.probe is None:
        return True
    converted = os.path.join(build, "run-input.wav")
    depth = "32-bit float" if source.probe.target_is_float() else "16-bit PCM"
    say(f"run: converting {source.path} ({source.probe.describe()}) to {depth} WAV at its own "
        f"rate, with sox")
    reason = conversion.to_wav(source.path, source.probe, converted)
    info = wavfile.read(converted) if not reason else None
    if reason or info.problem:
        warn(f"run: {source.given}: sox could not convert it: {reason or info.problem}")
        return False
    source.info = info
    source.played = converted
    return True


def build_everything(options, build, bin_dir):
    """Set-up and build, as scripts/test.sh does them; answers False after saying why not."""
    subprocess.run([os.path.join(ROOT, "scripts", "setup.sh")], check=True)
    if options.mode == "live" and not live.check():
        return False
    subprocess.run([os.path.join(ROOT, "scripts", "build.sh"), build], check=True)
    if not names.load(build):
        warn(f"run: the build wrote no {os.path.join(build, 'product-names.txt')}")
        return False
    needed = [names.PROGRAM_FILE, "demodriver.dll", os.path.join("example", names.PLUGIN_FILE),
              "regdriver.exe", "kelvanctl.exe", "winrun.exe"]
    if options.mode == "live":
        needed.append("systemaudio.dll")
    for name in needed:
        if not os.path.isfile(os.path.join(bin_dir, name)):
            warn(f"run: the build made no {os.path.join(bin_dir, name)}")
            return False
    return True


def run(arguments):
    options = run_options.parse(arguments)
    build = os.path.abspath(os.environ.get("KELVAN_BUILD") or os.path.join(ROOT, "build"))
    bin_dir = os.path.join(build, "bin")
    # The program runs in a prefix of its own: the tests' prefix must never see the demo driver
    # registered under the name they register their test driver as.
    prefix = os.path.abspath(os.environ.get("KELVAN_WINEPREFIX") or
                             os.path.join(build, "run-prefix"))
    # The run's own prefix has no Wine session but the run's. One named by KELVAN_WINEPREFIX may
    # be shared (the tests' is), and its session is left as it is.
    own_prefix = not os.environ.get("KELVAN_WINEPREFIX")
    if not names.load(build):
        warn("run: platform/ProductNames.h lacks a name the run command needs")
        return exitcodes.FAILED
    files = checks.check(options, prefix, bin_dir)

    os.makedirs(build, exist_ok=True)
    lock = runlock.RunLock(build)
    try:
        lock.take(say)
    except runlock.Busy as busy:
        warn(f"run: {busy}")
        return exitcodes.FAILED
    display = None
    try:
        processes.become_subreaper()
        try:
            if not build_everything(options, build, bin_dir):
                return exitcodes.FAILED
        except subprocess.CalledProcessError as failed:
            return failed.returncode or exitcodes.FAILED
        if not convert_input(files, build):
            return exitcodes.FAILED
        session.wine_environment(build, prefix)
        program = place_plugin(files.plugin, bin_dir, build)
        if own_prefix and session.find_server(prefix) is not None:
            # A session that outlived its run may be bound to a display that is gone, and then
            # holds up every program started in it: each run starts from a session of its own.
            say(f"run: ending the Wine session that an earlier run left in {prefix}")
            session.end_session()

        headless = not os.environ.get("DISPLAY")
        if headless:
            display = session.VirtualDisplay(os.path.join(build, "run-xvfb.log"))
            if not display.start():
                warn("run: no virtual display")
                return exitcodes.FAILED
            say(f"run: no DISPLAY; started a virtual display {display.display} (Xvfb)")
        if not session.ensure_prefix(ROOT):
            return exitcodes.FAILED
        log = os.path.join(build, "run.log")
        open(log, "wb").close()

        if options.mode == "live":
            class_id, driver = names.SYSTEM_AUDIO_CLASS_ID, "systemaudio.dll"
        else:
            class_id, driver = names.DEMO_DRIVER_CLASS_ID, "demodriver.dll"
        code = session.run_windows(bin_dir, log, os.path.join(bin_dir, "regdriver.exe"),
                                   ["add", names.DRIVER_NAME, class_id,
                                    winepaths.to_windows(os.path.join(bin_dir, driver))])
        if code != 0:
            warn(f"run: could not register the driver (see {log})")
            return exitcodes.FAILED

        driver_environment(options, files)
        # A recording from an earlier run is never taken for this one's.
        for stale in (files.output_path, files.flac_path):
            if stale and os.path.lexists(stale):
                os.unlink(stale)

        screenshot = os.path.join(build, "kelvan-window.bmp")
        for stale in (os.path.join(build, "run-kelvan.code"), screenshot):
            if os.path.exists(stale):
                os.unlink(stale)
        tool = ["--code-file", winepaths.to_windows(os.path.join(build, "run-kelvan.code"))]
        # The demo driver tells the run tool why it refused to start, and when a render has
        # finished.
        if options.mode != "live":
            tool.append("--demo-status")
        if options.close_after is not None:
            say(f"run: Kelvan will run for {options.close_after} s and then be closed")
            tool += ["--seconds", options.close_after]
        elif options.mode != "render":
            say("run: Kelvan is open; close its window to end")
        if headless:
            # On the virtual display the pointer would rest on the window's "Config" button.
            tool.append("--park-pointer")
            if options.mode != "render":
                tool += ["--screenshot", winepaths.to_windows(screenshot)]
        the_run = control.Run(build, bin_dir, prefix, display)
        the_run.start(tool, program)
        outcome = the_run.wait()
        return report.finish(outcome, files, options.mode, screenshot if headless else "",
                             build)
    finally:
        if own_prefix or display is not None:
            # The session ends before the display it runs on: none outlives its run.
            session.finish_session(prefix, end=own_prefix)
        if display is not None:
            display.stop()
        lock.release()


class Interrupted(Exception):
    """A signal before the program runs: there is nothing to close, and the run ends at once
    (what it started ends with it, the lock is given back)."""

    def __init__(self, number):
        super().__init__(number)
        self.status = 128 + number


def _interrupt(number, _frame):
    raise Interrupted(number)


def main(arguments):
    sys.stdout.reconfigure(line_buffering=True)
    # Until the run tool runs; then it closes the program in order (control.Run).
    for number in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
        signal.signal(number, _interrupt)
    try:
        return run(arguments)
    except Refusal as refusal:
        warn(f"run: {refusal}")
        return refusal.code
    except Interrupted as interrupted:
        return interrupted.status
