"""One run per build folder at a time. The lock is a folder holding the run's pid and a token
that every process the run starts carries in its environment: a run that was killed leaves its
lock, and the next run finds by the token what the killed one left running in the prefix (the
program, the run tool, the virtual display) and ends it before it starts."""

import os
import shutil
import time

from runcommand import processes
from runcommand.textfile import read_text

TOKEN_VARIABLE = "KELVAN_RUN_TOKEN"


class Busy(Exception):
    pass


def processes_with_token(token):
    """The live processes whose environment holds the run's token."""
    marker = f"{TOKEN_VARIABLE}={token}".encode() + b"\0"
    found = []
    for info in processes.table().values():
        if info.state == "Z" or info.pid == os.getpid():
            continue
        try:
            with open(f"/proc/{info.pid}/environ", "rb") as environ:
                if marker in environ.read():
                    found.append(info)
        except OSError:
            continue
    return found


class RunLock:
    def __init__(self, build):
        self.folder = os.path.join(build, "run.lock")
        self.held = False
        self.token = f"{os.getpid()}-{time.time_ns()}"

    def take(self, say):
        """Takes the lock, after ending what a killed run left behind. Raises Busy with what to
        tell the user when another run holds it."""
        try:
            os.mkdir(self.folder)
        except FileExistsError:
            other = read_text(os.path.join(self.folder, "pid"))
            if other.isdigit() and processes.alive(int(other)):
                raise Busy(f"another run (process {other}) is using "
                           f"{os.path.dirname(self.folder)}; wait for it to end, or give this "
                           "one a build folder of its own with KELVAN_BUILD")
            self._clean_up_after(other, read_text(os.path.join(self.folder, "token")), say)
            shutil.rmtree(self.folder, ignore_errors=True)
            try:
                os.mkdir(self.folder)
            except FileExistsError:
                raise Busy(f"another run has just started in {os.path.dirname(self.folder)}")
        self.held = True
        with open(os.path.join(self.folder, "token"), "w", encoding="utf-8") as text:
            text.write(self.token + "\n")
        with open(os.path.join(self.folder, "pid"), "w", encoding="utf-8") as text:
            text.write(f"{os.getpid()}\n")
        os.environ[TOKEN_VARIABLE] = self.token

    def _clean_up_after(self, pid, token, say):
        if not token:
            return
        left = processes_with_token(token)
        if not left:
            return
        listed = ", ".join(f"{info.name} ({info.pid})" for info in left)
        say(f"run: an earlier run (process {pid or '?'}) was killed; ending what it left "
            f"running: {listed}")
        processes.end_all(left)

    def release(self):
        if self.held:
            shutil.rmtree(self.folder, ignore_errors=True)
            self.held = False
