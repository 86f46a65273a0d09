"""One run per build folder at a time, by an advisory lock (flock) on build/run.lock, which the
system gives back however the run ends. The file holds the run's pid and a token that every
process the run starts carries in its environment: after a run that was killed, the next one
finds by the token what the killed one left running in the prefix (the program, the run tool,
the virtual display) and ends it before it starts."""

import fcntl
import os
import time
from pathlib import Path

from runcommand import processes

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
            if marker in Path(f"/proc/{info.pid}/environ").read_bytes():
                found.append(info)
        except OSError:
            continue
    return found


class RunLock:
    def __init__(self, build):
        self.path = Path(build) / "run.lock"
        self.file = None
        self.token = f"{os.getpid()}-{time.time_ns()}"

    def take(self, say):
        """Takes the lock, after ending what a killed run left behind. Raises Busy with what to
        tell the user when another run holds it; OSError when the file cannot be had."""
        file = open(self.path, "a+", encoding="utf-8")
        try:
            fcntl.flock(file, fcntl.LOCK_EX | fcntl.LOCK_NB)
        except BlockingIOError:
            file.seek(0)
            other = file.readline().strip()
            file.close()
            holder = f"another run (process {other})" if other.isdigit() else "another run"
            raise Busy(f"{holder} is using {self.path.parent}; wait for it to end, or give "
                       "this one a build folder of its own with KELVAN_BUILD")
        self.file = file
        file.seek(0)
        left = file.read().split()
        if len(left) == 2:
            self._clean_up_after(left[0], left[1], say)
        file.seek(0)
        file.truncate()
        file.write(f"{os.getpid()}\n{self.token}\n")
        file.flush()
        os.environ[TOKEN_VARIABLE] = self.token

    def _clean_up_after(self, pid, token, say):
        left = processes_with_token(token)
        if not left:
            return
        listed = ", ".join(f"{info.name} ({info.pid})" for info in left)
        say(f"run: an earlier run (process {pid}) was killed; ending what it left running: "
            f"{listed}")
        processes.end_all(left)

    def release(self):
        """An empty file: no run's token is left to look for."""
        if self.file is not None:
            self.file.seek(0)
            self.file.truncate()
            self.file.close()  # gives the lock back
            self.file = None
