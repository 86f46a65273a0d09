"""The Wine side of a run: the prefix's environment, the virtual display, the Wine server, and
the Windows programs started in the prefix. Everything runs in sessions of its own (setsid): a
Ctrl+C in the terminal reaches the run only, which then closes the program in order."""

import logging
import os
import re
import signal
import socket
import subprocess
import time
from pathlib import Path

from runcommand import processes, winepaths
from runcommand.textfile import read_text

_PR_SET_PDEATHSIG = 1
_log = logging.getLogger("runcommand")


def wine_environment(build, prefix):
    """The variables every Wine process of the run gets, as scripts/wine-env.sh sets them."""
    os.environ["KELVAN_BUILD_DIR"] = build
    os.environ["WINEPREFIX"] = prefix
    os.environ["WINEARCH"] = "win32"
    os.environ.setdefault("WINEDEBUG", "-all")
    os.environ["WINEDLLOVERRIDES"] = "mscoree,mshtml=;winemenubuilder.exe=d"


def ensure_prefix(root):
    """Creates or updates the prefix the way every script of the project does (wine-env.sh)."""
    script = str(Path(root) / "scripts" / "wine-env.sh")
    return subprocess.run(["bash", "-c", 'source "$1" && kelvan_ensure_prefix', "bash", script],
                          stdin=subprocess.DEVNULL).returncode == 0


def _die_with_parent():
    os.setsid()
    import ctypes
    ctypes.CDLL(None).prctl(_PR_SET_PDEATHSIG, signal.SIGTERM, 0, 0, 0)


class VirtualDisplay:
    """Xvfb, 1024 x 768 x 24, on a display number it picks itself. It ends with the run, also
    with one that was killed."""

    def __init__(self, log):
        self.log = log
        self.process = None
        self.display = None

    def start(self):
        read_end, write_end = os.pipe()
        with open(self.log, "wb") as log:
            self.process = subprocess.Popen(
                ["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1024x768x24",
                 "-nolisten", "tcp"],
                stdin=subprocess.DEVNULL, stdout=log, stderr=log, pass_fds=(write_end,),
                preexec_fn=_die_with_parent)
        os.close(write_end)
        processes.watch(self.process)
        number = b""
        deadline = time.monotonic() + 10
        os.set_blocking(read_end, False)
        while time.monotonic() < deadline and not number.endswith(b"\n"):
            try:
                chunk = os.read(read_end, 32)
                if chunk == b"":
                    break
                number += chunk
            except BlockingIOError:
                time.sleep(0.05)
        os.close(read_end)
        if not number.strip().isdigit():
            self.stop()
            return False
        self.display = ":" + number.strip().decode()
        os.environ["DISPLAY"] = self.display
        return True

    def alive(self):
        return self.process is not None and self.process.poll() is None

    def stop(self):
        if self.process is not None and self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(5)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()


_DISPLAY = re.compile(r"^([A-Za-z0-9._-]*|\[[0-9A-Fa-f:]+\]):([0-9]+)(\.[0-9]+)?$")


def parse_display(display):
    """The host and the number of a display name (host:number.screen); (None, None) for a text
    that is not one. The host is empty, or "unix", for a display of this machine."""
    found = _DISPLAY.match(display)
    if not found:
        return None, None
    return found.group(1), int(found.group(2))


def display_alive(display):
    """Whether the X server of a local display (":N") still takes connections."""
    host, number = parse_display(display)
    if number is None or host not in ("", "unix"):
        return True  # a remote display: not watched
    for address in (f"/tmp/.X11-unix/X{number}", f"\0/tmp/.X11-unix/X{number}"):
        try:
            with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as probe:
                probe.settimeout(2)
                probe.connect(address)
                return True
        except OSError:
            continue
    return False


def server_folder(prefix):
    """The folder where the Wine server of a prefix keeps its socket, and runs: under a folder
    in /tmp that this Wine names in the prefix's file "wineserver", or Wine's usual one."""
    status = os.stat(prefix)
    base = read_text(Path(prefix) / "wineserver") or f".wine-{os.getuid()}"
    return f"/tmp/{base}/server-{status.st_dev:x}-{status.st_ino:x}"


def find_server(prefix):
    """The pid of the Wine server serving the prefix, or None. A server whose last program has
    ended goes on for a moment after it stopped taking programs, and a program started in that
    moment starts a server of its own beside it: the youngest is the one that serves."""
    try:
        folder = server_folder(prefix)
    except OSError:
        return None
    found = None
    for info in processes.table().values():
        if info.name.startswith("wineserver") and info.state != "Z":
            try:
                if os.readlink(f"/proc/{info.pid}/cwd") != folder:
                    continue
            except OSError:
                continue
            if found is None or info.started > found.started:
                found = info
    return found.pid if found is not None else None


def _wineserver(argument, timeout):
    """Runs wineserver with an argument on the prefix of the environment; answers whether it
    ended within timeout seconds."""
    try:
        subprocess.run(["wineserver", argument], stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=timeout,
                       check=False)
        return True
    except subprocess.TimeoutExpired:
        return False


def end_session():
    """Ends the Wine session of the prefix in the environment, with every program in it."""
    _wineserver("-k", 10)
    processes.reap()


def finish_session(prefix, end):
    """Lets the prefix's Wine session finish with the run (the registry reaches the disk as its
    server ends); ends it when it has not finished within 10 s and end is set, or when the run
    started its server."""
    server = find_server(prefix)
    if server is None:
        return
    ours = any(info.pid == server for info in processes.descendants())
    if (ours or end) and not _wineserver("-w", 10):
        end_session()


def wine_command(bin_dir, code_file, program, arguments):
    """The command that runs a Windows program under winrun.exe, which writes its exit code,
    read on the Windows side, to code_file."""
    return ["wine", str(Path(bin_dir) / "winrun.exe"), winepaths.to_windows(str(code_file)),
            winepaths.to_windows(program)] + list(arguments)


def start_windows(command, stdout, stderr):
    _log.debug("starting %s", subprocess.list2cmdline(command))
    process = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=stdout, stderr=stderr,
                               start_new_session=True)
    processes.watch(process)
    return process


_WINE_LINE = re.compile(r"^([0-9a-f]{4}:(err|fixme|warn|trace|info):|wine: |wineserver: )")


def run_windows(bin_dir, log, program, arguments, timeout=120):
    """Runs a Windows program to its end; answers its exit code read on the Windows side (None
    when it left none), and the lines it wrote, without Wine's own."""
    code_file = Path(log).parent / "run-last.code"
    code_file.unlink(missing_ok=True)
    start = Path(log).stat().st_size if Path(log).exists() else 0
    with open(log, "ab") as output:
        process = start_windows(wine_command(bin_dir, code_file, program, arguments),
                                output, output)
        try:
            process.wait(timeout)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()
    code = read_text(code_file)
    _log.debug("%s ended with %s", Path(program).name, code or "no exit code")
    with open(log, "rb") as output:
        output.seek(start)
        written = output.read().decode("utf-8", "replace").splitlines()
    said = [line.strip() for line in written
            if line.strip() and not _WINE_LINE.match(line) and not line.startswith("run: ")]
    return (int(code) if code.isdigit() else None), said
