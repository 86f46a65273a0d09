"""The run command, from the options to the exit code: checks every value before anything
starts, takes the build folder's lock, sets up and builds, places the plug-in, starts the display
and Wine, registers the driver, runs the program through the run tool and tells what came of it."""

import hashlib
import logging
import os
import shutil
import subprocess
import sys
import traceback
from pathlib import Path

from runcommand import (checks, control, conversion, exitcodes, jack, live, names,
                        options as run_options, processes, report, runlock, session, wavfile,
                        winepaths)
from runcommand.answers import Answers
from runcommand.layout import Layout
from runcommand.options import Refusal
from runcommand.signals import Interrupted, Signals
from runcommand.textfile import read_text

ROOT = Path(__file__).resolve().parents[2]
log = logging.getLogger("runcommand")


def say(text):
    print(text, flush=True)


def warn(text):
    print(text, file=sys.stderr, flush=True)


class Failed(Exception):
    """A step of the run could not be done: said on one line, and the run ends with code."""

    def __init__(self, text, code=exitcodes.FAILED):
        super().__init__(text)
        self.code = code


def _sha256(path):
    return hashlib.sha256(path.read_bytes()).hexdigest()


def place_plugin(plugin, layout):
    """Answers the program to run: the built one beside the plug-in it loads."""
    if plugin:
        # For this run only: a copy of the program of its own, in a folder of its own, beside the
        # plug-in. Settings the plug-in keeps beside the program stay there for the next such run.
        layout.staged.mkdir(exist_ok=True)
        shutil.copyfile(layout.program, layout.staged / names.PROGRAM_FILE)
        staged_plugin = layout.staged / names.PLUGIN_FILE
        if not checks.same_file(plugin, staged_plugin):
            shutil.copyfile(plugin, staged_plugin)
        say(f"run: plug-in: {plugin} (for this run, as {staged_plugin})")
        return layout.staged / names.PROGRAM_FILE
    # The example goes beside the program unless the user put a plug-in of their own there. The
    # marker holds the checksum of the copy the run made, so an update replaces only that.
    beside = layout.bin / names.PLUGIN_FILE
    example_sum = _sha256(layout.example)
    ours = True
    if beside.is_file():
        ours = _sha256(beside) in (example_sum, read_text(layout.marker))
    if ours:
        shutil.copyfile(layout.example, beside)
        layout.marker.write_text(example_sum + "\n", encoding="utf-8")
        say(f"run: plug-in: the example effect (gain and stereo width) as {beside}")
    else:
        say(f"run: plug-in: your own {beside} (left as it is)")
    return layout.program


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
        played = str(files.input.played)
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
            f"{files.converted or files.output}")
    else:
        os.environ["KELVAN_DEMO_RENDER"] = "0"
        if files.input is not None:
            say(f"run: input: {options.input.value}")
        else:
            say("run: input: test tones, 440 Hz left and 660 Hz right")


def convert_input(files, layout):
    """Makes the WAV file the demo driver plays of an input in another format."""
    source = files.input
    if source is None or source.probe is None:
        return
    converted = layout.converted_input
    depth = "32-bit float" if source.probe.target_is_float() else "16-bit PCM"
    say(f"run: converting {source.path} ({source.probe.describe()}) to {depth} WAV at its own "
        f"rate, with sox")
    reason = conversion.to_wav(source.path, source.probe, converted)
    info = wavfile.read(converted) if not reason else None
    if not reason and info.data_claimed > info.data_bytes:
        reason = f"{converted} was cut short"
    if reason or info.problem:
        raise Failed(f"{source.given}: sox could not convert it: {reason or info.problem}")
    source.info = info
    source.played = converted


def build_everything(options, layout):
    """Set-up and build, as scripts/test.sh does them, and for a live run the choice of its path
    (options.jack_server: the JACK server it takes, or None for the system-audio driver)."""
    for step in ("setup.sh", "build.sh"):
        # Without JACK, a run that cannot find its sound server says so before the build.
        if step == "build.sh" and options.mode == "live" and options.jack is False and \
                not live.check():
            raise Failed("", exitcodes.FAILED)
        command = [str(ROOT / "scripts" / step)] + ([str(layout.build)] if step == "build.sh"
                                                    else [])
        log.debug("running %s", " ".join(command))
        done = subprocess.run(command, check=False)
        if done.returncode != 0:
            raise Failed(f"{step} ended with {done.returncode}",
                         done.returncode if done.returncode > 0 else exitcodes.FAILED)
    if not names.load(layout.build):
        raise Failed(f"the build wrote no {layout.build / 'product-names.txt'}")
    needed = [layout.program, layout.example] + [layout.bin / tool for tool in
                                                 ("demodriver.dll", "regdriver.exe",
                                                  "kelvanctl.exe", "winrun.exe")]
    if options.mode == "live":
        needed += [layout.bin / "systemaudio.dll", layout.bin / "jack" / "kelvanjack.dll",
                   layout.bin / "jack" / "kelvanjack.dll.so", layout.bin / "jack" / "jack_probe"]
    for path in needed:
        if not path.is_file():
            raise Failed(f"the build made no {path}")
    if options.mode == "live":
        choose_live_path(options, layout)


def choose_live_path(options, layout):
    """JACK when a server answers (unless --no-jack), else the system's sound server; says which,
    and the latency to expect."""
    if options.jack is not False:
        options.jack_server = jack.find_server(str(layout.bin))
        if options.jack_server is not None:
            jack.describe(options.jack_server, say)
            return
        if options.jack:
            raise Failed("--jack: no JACK server answers (jackd, or PipeWire with its JACK "
                         "library); start one, or run --live without --jack for the system's "
                         "sound server")
        say("run: no JACK server answers: live audio through the system's sound server")
        if not live.check():
            raise Failed("", exitcodes.FAILED)
    say("run: expected latency from input to output: about 30 to 65 ms, Wine's audio streams to "
        "the sound server")


def _log_to(path):
    """The run's own steps, and what it runs, go to the run's log beside Wine's messages."""
    path.write_bytes(b"")
    # Appending, as Wine's processes do to the same file: no line overwrites another.
    handler = logging.FileHandler(path, mode="a", encoding="utf-8")
    handler.setFormatter(logging.Formatter("run: %(message)s"))
    log.addHandler(handler)
    log.setLevel(logging.DEBUG)
    return handler


class Runner:
    def __init__(self, arguments, signals):
        self.arguments = arguments
        self.signals = signals
        self.display = None
        self.lock = None
        self.own_prefix = False
        self.layout = None
        self.kept = None  # report.PreviousOutputs

    def run(self):
        options = run_options.parse(self.arguments)
        build_given = bool(os.environ.get("KELVAN_BUILD"))
        build = Path(os.environ.get("KELVAN_BUILD") or ROOT / "build").absolute()
        checks.check_build(build, build_given)
        # The program runs in a prefix of its own: the tests' prefix must never see the demo
        # driver registered under the name they register their test driver as.
        prefix = Path(os.environ.get("KELVAN_WINEPREFIX") or build / "run-prefix").absolute()
        checks.check_prefix(prefix)
        # The run's own prefix has no Wine session but the run's. One named by KELVAN_WINEPREFIX
        # may be shared (the tests' is), and its session is left as it is.
        self.own_prefix = not os.environ.get("KELVAN_WINEPREFIX")
        if not names.load(build):
            raise Failed("platform/ProductNames.h lacks a name the run command needs")
        checks.check_display(os.environ.get("DISPLAY", ""))
        layout = self.layout = Layout(build, prefix)
        files = checks.check(options, layout)

        build.mkdir(parents=True, exist_ok=True)
        self.lock = runlock.RunLock(build)
        try:
            self.lock.take(say)
        except runlock.Busy as busy:
            raise Failed(str(busy))
        processes.become_subreaper()
        self.signals.check()
        build_everything(options, layout)
        self.signals.check()
        _log_to(layout.log)
        convert_input(files, layout)
        session.wine_environment(str(build), str(prefix))
        program = place_plugin(files.plugin, layout)
        if self.own_prefix and session.find_server(str(prefix)) is not None:
            # A session that outlived its run may be bound to a display that is gone, and then
            # holds up every program started in it: each run starts from a session of its own.
            say(f"run: ending the Wine session that an earlier run left in {prefix}")
            session.end_session()

        headless = not os.environ.get("DISPLAY")
        if headless:
            self.display = session.VirtualDisplay(str(layout.display_log))
            if not self.display.start():
                raise Failed(f"no virtual display (Xvfb did not start; see {layout.display_log})")
            say(f"run: no DISPLAY; started a virtual display {self.display.display} (Xvfb)")
        self.signals.check()
        if not session.ensure_prefix(str(ROOT)):
            raise Failed(f"the Wine prefix {prefix} could not be made (see the lines above)")
        self.signals.check()

        if options.mode == "live" and options.jack_server is not None:
            class_id, driver = names.JACK_CLASS_ID, os.path.join("jack", "kelvanjack.dll")
            jack.environment(options.jack_server, str(layout.bin))
        elif options.mode == "live":
            class_id, driver = names.SYSTEM_AUDIO_CLASS_ID, "systemaudio.dll"
        else:
            class_id, driver = names.DEMO_DRIVER_CLASS_ID, "demodriver.dll"
        code, said = session.run_windows(str(layout.bin), str(layout.log),
                                         str(layout.bin / "regdriver.exe"),
                                         ["add", names.DRIVER_NAME, class_id,
                                          winepaths.to_windows(str(layout.bin / driver))])
        if code != 0:
            # regdriver says why (another driver holds the name...); Wine's lines stay in the log.
            for line in said:
                warn(f"run: regdriver: {line}")
            raise Failed(f"could not register the driver (see {layout.log})")
        self.signals.check()

        driver_environment(options, files)
        # A recording from an earlier run is never taken for this one's, and stays as it was
        # until this one has recorded.
        kept = self.kept = report.PreviousOutputs(files)
        for stale in (layout.program_code, layout.screenshot, layout.answer):
            if stale.exists():
                stale.unlink()
        tool = ["--code-file", winepaths.to_windows(str(layout.program_code))]
        # The demo driver tells the run tool why it refused to start, and when a render has
        # finished.
        if options.mode != "live":
            tool.append("--demo-status")
        if options.mode == "render":
            tool.append("--render")
        if options.close_after is not None:
            say(f"run: Kelvan will run for {options.close_after} s and then be closed")
            tool += ["--seconds", options.close_after]
        elif options.mode != "render":
            say("run: Kelvan is open; close its window to end")
        answers = None
        if sys.stdin.isatty():
            answers = Answers(layout.answer)
            tool += ["--answers", winepaths.to_windows(str(layout.answer))]
        else:
            tool += ["--box-seconds", options.box_seconds.value]
        if headless:
            # On the virtual display the pointer would rest on the window's "Config" button.
            tool.append("--park-pointer")
            if options.mode != "render":
                tool += ["--screenshot", winepaths.to_windows(str(layout.screenshot))]
        the_run = control.Run(str(build), str(layout.bin), str(prefix), self.display,
                              self.signals, answers)
        the_run.start(tool, str(program))
        outcome = the_run.wait()
        return report.finish(outcome, files, options.mode,
                             layout.screenshot if headless else None, layout, kept)

    def finish(self):
        if self.kept is not None:
            self.kept.put_back_unless_recorded()
        if self.layout is not None and (self.own_prefix or self.display is not None) and \
                self.lock is not None and self.lock.file is not None:
            # The session ends before the display it runs on: none outlives its run.
            session.finish_session(str(self.layout.prefix), end=self.own_prefix)
        if self.display is not None:
            self.display.stop()
        if self.lock is not None:
            self.lock.release()


def _describe(error):
    """One line for an error of the file system or of starting a program."""
    if error.filename is not None:
        return f"{error.filename}: {error.strerror or error}"
    return str(error.strerror or error)


def main(arguments):
    sys.stdout.reconfigure(line_buffering=True)
    signals = Signals()
    signals.install()
    runner = Runner(arguments, signals)
    try:
        try:
            return runner.run()
        finally:
            runner.finish()
    except Refusal as refusal:
        warn(f"run: {refusal}")
        return refusal.code
    except Failed as failed:
        if str(failed):
            warn(f"run: {failed}")
        return failed.code
    except Interrupted as interrupted:
        return interrupted.status
    except OSError as error:
        warn(f"run: {_describe(error)}")
        return exitcodes.FAILED
    except Exception:  # pylint: disable=broad-except
        warn("run: this is a fault of the run command itself; please report it with what "
             "follows")
        traceback.print_exc()
        return exitcodes.FAILED
