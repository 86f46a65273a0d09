"""The run itself: the run tool (kelvanctl.exe) starts the program, waits for its window, shows
a render's progress and closes the program; this side shows what the tool says as it comes,
passes on an interruption, and watches the Wine server and the display, so that the run ends
when either goes."""

import codecs
import os
import subprocess
import sys
import time
from pathlib import Path

from runcommand import names, processes, session, winepaths
from runcommand.signals import Signals
from runcommand.textfile import read_text

_TICK = 0.2
_DISPLAY_TICKS = 5  # a user's display is asked after every fifth tick
# Seconds for the run tool to close the program once asked, beyond its own 30 s timeout.
_CLOSE_GRACE = 45
TOOL_FILE = "kelvanctl.exe"


class Outcome:
    def __init__(self):
        self.tool_code = None    # what the run tool ended with, as it wrote it
        self.program_code = ""   # the program's exit code as the run tool wrote it
        self.interrupted = 0     # the exit status of the signal that interrupted the run
        self.lost = ""           # what went away: the Wine server or the display
        self.program_ending = None  # how the program's process ended (processes.Ending)


class Follower:
    """Copies what the run tool writes to its log onto standard output as it comes. A progress
    line that the tool draws over itself (a bare carriage return) is drawn so on a terminal only;
    elsewhere each line is written once, as it last stood. The tool's line with the program's
    exit code is left in its log: the run says how the program ended, once."""

    def __init__(self, path, terminal=None):
        self.path = path
        self.position = 0
        self.terminal = sys.stdout.isatty() if terminal is None else terminal
        self.decoder = codecs.getincrementaldecoder("utf-8")("replace")
        self.pending = ""

    @staticmethod
    def _is_exit_line(line):
        return line.startswith("kelvanctl: ") and " exited with code " in line

    def _write(self, text):
        sys.stdout.write(text)

    def pump(self):
        """Shows what has come; answers the whole lines that came."""
        try:
            with open(self.path, "rb") as log:
                log.seek(self.position)
                chunk = log.read()
        except OSError:
            return []
        if not chunk:
            return []
        self.position += len(chunk)
        lines = []  # the whole lines that came, as they last stood
        self.pending += self.decoder.decode(chunk)
        while "\n" in self.pending:
            line, self.pending = self.pending.split("\n", 1)
            shown = line.rsplit("\r", 1)[-1].rstrip(" ")
            if shown:
                lines.append(shown)
            if self._is_exit_line(shown):
                # A progress line before it still ends.
                if self.terminal and "\r" in line:
                    self._write("\n")
                continue
            if self.terminal:
                self._write(line + "\n")
            elif shown:
                self._write(shown + "\n")
        if "\r" in self.pending:
            if self.terminal:
                self._write(self.pending)
                self.pending = ""
            else:
                self.pending = self.pending[self.pending.rindex("\r"):]
        sys.stdout.flush()
        return lines


class Run:
    def __init__(self, build, bin_dir, prefix, display, signals=None, answers=None):
        self.build = Path(build)
        self.bin_dir = Path(bin_dir)
        self.prefix = str(prefix)
        self.display = display  # session.VirtualDisplay of the run's own, or None
        self.stop_name = f"kelvan-run-{os.getpid()}"
        if signals is None:
            signals = Signals()
            signals.install()
        self.signals = signals
        self.answers = answers  # answers.Answers at a terminal, else None

    def _ask_to_stop(self):
        """Has the run tool close the program, through the named event it waits on."""
        with open(self.build / "run.log", "ab") as log:
            subprocess.run(["wine", str(self.bin_dir / TOOL_FILE), "--signal",
                            self.stop_name], stdin=subprocess.DEVNULL, stdout=log, stderr=log,
                           start_new_session=True, timeout=20, check=False)

    def _lost(self, server, ask_display):
        """What has gone that the run needs, or an empty text. A display of the user's own is
        asked only when ask_display: each question is a connection to its server."""
        if server is not None and not processes.alive(server):
            return f"the Wine server of {self.prefix} has gone"
        if self.display is not None and not self.display.alive():
            return f"the virtual display {self.display.display} has gone"
        if self.display is None and ask_display and \
                not session.display_alive(os.environ.get("DISPLAY", "")):
            return f"the display {os.environ.get('DISPLAY', '')} has gone"
        return ""

    def _tool_is_served(self):
        """Whether the run tool runs on a Wine server: its Windows process exists only once the
        launcher it runs under has a server, which then serves the tool and the program. Until
        then the server of the run's earlier step may still be there, ending: not theirs."""
        return any(info.name == TOOL_FILE for info in processes.descendants())

    def start(self, tool_arguments, program):
        self.control_code = self.build / "run-kelvanctl.code"
        self.control_log = self.build / "run-kelvanctl.log"
        self.control_code.unlink(missing_ok=True)
        # Through files, never a pipe: Wine's helper processes could hold a pipe open. What the
        # run tool says is shown as it comes; Wine's own messages stay in the log.
        with open(self.control_log, "wb") as output, \
                open(self.build / "run.log", "ab") as log:
            self.process = session.start_windows(self.tool_command(tool_arguments, program),
                                                 output, log)

    def tool_command(self, tool_arguments, program):
        arguments = ["--stop-event", self.stop_name] + tool_arguments + \
            [winepaths.to_windows(program)]
        return session.wine_command(self.bin_dir, self.control_code,
                                    str(self.bin_dir / TOOL_FILE), arguments)

    def wait(self):
        outcome = Outcome()
        follower = Follower(self.control_log)
        server = None
        asked_at = None
        ticks = 0
        while self.process.poll() is None:
            ticks += 1
            processes.reap()
            lines = follower.pump()
            if self.answers is not None:
                self.answers.feed(lines)
                self.answers.poll()
            if self.signals.first() and asked_at is None:
                number = self.signals.first()
                outcome.interrupted = 128 + number
                sys.stdout.flush()
                print("run: interrupted; closing Kelvan", file=sys.stderr, flush=True)
                asked_at = time.monotonic()
                try:
                    self._ask_to_stop()
                except subprocess.TimeoutExpired:
                    pass
            if asked_at is not None and time.monotonic() - asked_at > _CLOSE_GRACE:
                outcome.lost = "the program did not close after the interruption"
                break
            if server is None and self._tool_is_served():
                server = session.find_server(self.prefix)
            lost = self._lost(server, ticks % _DISPLAY_TICKS == 0)
            if lost:
                outcome.lost = lost
                break
            time.sleep(_TICK)
        if not outcome.lost and not outcome.interrupted:
            # The program and the tool may end at once when their display goes.
            outcome.lost = self._lost(None, True)
        if outcome.lost:
            follower.pump()
            print(f"\nrun: {outcome.lost}; ending the run and every program it started",
                  file=sys.stderr, flush=True)
            processes.end_all(processes.descendants())
        processes.reap()
        follower.pump()
        code = read_text(self.control_code)
        outcome.tool_code = code if code else None
        outcome.program_code = read_text(self.build / "run-kelvan.code")
        outcome.program_ending = processes.ending_of(names.PROGRAM_FILE)
        return outcome
