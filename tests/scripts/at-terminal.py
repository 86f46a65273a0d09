"""Runs a command on a terminal of its own (a pseudo-terminal), as a user at a terminal runs it,
and types an answer once the command has said a text:
  at-terminal.py LOG TEXT ANSWER COMMAND...
What the command says goes to LOG; ends with the command's exit status."""

import os
import pty
import sys
import time

log_path, awaited, answer, command = sys.argv[1], sys.argv[2].encode(), sys.argv[3], sys.argv[4:]
pid, terminal = pty.fork()
if pid == 0:
    os.execvp(command[0], command)
said = b""
typed = False
deadline = time.monotonic() + 120
with open(log_path, "wb") as log:
    while time.monotonic() < deadline:
        try:
            chunk = os.read(terminal, 4096)
        except OSError:
            break  # the command and everything on its terminal have ended
        if not chunk:
            break
        said += chunk
        log.write(chunk)
        log.flush()
        if not typed and awaited in said:
            typed = True
            os.write(terminal, answer.encode() + b"\r")
_, status = os.waitpid(pid, 0)
sys.exit(os.waitstatus_to_exitcode(status))
