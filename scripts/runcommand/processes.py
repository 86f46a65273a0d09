"""The processes a run starts. The run makes itself their subreaper: every Wine process it starts,
however Wine forks it, stays its descendant, so that the run learns how each ended (a kill
included), finds what it started when it must end it, and leaves nothing behind."""

import ctypes
import os
import signal
import time

_PR_SET_CHILD_SUBREAPER = 36


def become_subreaper():
    libc = ctypes.CDLL(None, use_errno=True)
    libc.prctl(_PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0)


class ProcessInfo:
    def __init__(self, pid, ppid, name, state, started):
        self.pid, self.ppid, self.name, self.state = pid, ppid, name, state
        self.started = started  # clock ticks after boot


def _read(pid):
    try:
        with open(f"/proc/{pid}/stat", "rb") as stat:
            text = stat.read().decode("utf-8", "replace")
    except OSError:
        return None
    # The name is in parentheses and may hold anything, parentheses too.
    name = text[text.index("(") + 1:text.rindex(")")]
    fields = text[text.rindex(")") + 2:].split()
    return ProcessInfo(pid, int(fields[1]), name, fields[0], int(fields[19]))


def table():
    found = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            info = _read(int(entry))
            if info is not None:
                found[info.pid] = info
    return found


def descendants(root=None):
    """The live processes below root (default: this one), the deepest first."""
    root = os.getpid() if root is None else root
    processes = table()
    children = {}
    for info in processes.values():
        children.setdefault(info.ppid, []).append(info)
    order = []
    pending = [root]
    while pending:
        for child in children.get(pending.pop(), []):
            order.append(child)
            pending.append(child.pid)
    return [info for info in reversed(order) if info.state != "Z"]


def alive(pid):
    info = _read(pid)
    return info is not None and info.state != "Z"


def end_all(processes, grace=2.0):
    """Asks each process to end (SIGTERM), and kills what is still there after grace seconds."""
    for info in processes:
        _signal(info.pid, signal.SIGTERM)
    deadline = time.monotonic() + grace
    while time.monotonic() < deadline and any(alive(info.pid) for info in processes):
        reap()
        time.sleep(0.05)
    for info in processes:
        if alive(info.pid):
            _signal(info.pid, signal.SIGKILL)
    reap()


def _signal(pid, number):
    try:
        os.kill(pid, number)
    except OSError:
        pass


class Ending:
    """How a process ended: its exit status, or the signal that killed it."""

    def __init__(self, name, code, status):
        self.name = name
        self.killed = code in (os.CLD_KILLED, os.CLD_DUMPED)
        self.status = status

    def describe(self):
        if self.killed:
            try:
                signal_name = signal.Signals(self.status).name
            except ValueError:
                signal_name = "an unknown signal"
            return f"killed by signal {self.status} ({signal_name})"
        return f"exited with status {self.status}"


_endings = []
_watched = {}  # pid -> subprocess.Popen: reaped through the Popen, which keeps the status


def watch(popen):
    _watched[popen.pid] = popen


def reap():
    """Collects every child that has ended, and notes how."""
    while True:
        try:
            ended = os.waitid(os.P_ALL, 0, os.WEXITED | os.WNOHANG | os.WNOWAIT)
        except ChildProcessError:
            return
        if ended is None or ended.si_pid == 0:
            return
        info = _read(ended.si_pid)
        name = info.name if info is not None else "?"
        popen = _watched.pop(ended.si_pid, None)
        if popen is not None:
            popen.wait()
        else:
            try:
                os.waitpid(ended.si_pid, 0)
            except ChildProcessError:
                pass
        _endings.append(Ending(name, ended.si_code, ended.si_status))


def ending_of(name):
    """How the last process of that name ended, or None."""
    for ending in reversed(_endings):
        if ending.name == name:
            return ending
    return None
