"""The run's watch on the Wine server, with stand-ins for the run tool and the servers: real
processes of their names (kelvanctl.exe, wineserver32) in the folder where the server of a scratch
prefix keeps its socket.
  - A server of the prefix whose last program has ended goes on for a moment, and a run tool that
    starts in that moment gets a server of its own: the older server then ends by itself while
    the tool runs. The run watches the tool's server and goes on to the tool's end.
  - The tool's own server ends under it: the run says so and ends the tool.
  RunServerWatchTest.py SOURCE_DIR"""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(sys.argv[1] if len(sys.argv) > 1 else ".", "scripts"))

from runcommand import control, processes, session  # noqa: E402

# The tool's script, run by the stand-in for the launcher: it starts a server of its own in the
# server folder ($1) and then runs as the tool, which runs $4. $2: the stand-ins' folder; $3: a
# file for the tool's server's pid.
_LAUNCHER = ('sleep 0.4; cd "$1"; "$2/wineserver32" 30 & echo $! >"$3"; cd /; '
             'exec "$2/kelvanctl.exe" -c "$4"')


class ToolStandIn(control.Run):
    def __init__(self, build, prefix, stand_ins, script):
        super().__init__(build, build, prefix, None)
        self.stand_ins = stand_ins
        self.script = script
        self.server_file = os.path.join(build, "tool-server.pid")

    def tool_command(self, tool_arguments, program):
        return ["sh", "-c", _LAUNCHER, "sh", session.server_folder(self.prefix), self.stand_ins,
                self.server_file, self.script]


class ServerWatchTest(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.mkdtemp()
        self.prefix = os.path.join(self.work, "prefix")
        os.mkdir(self.prefix)
        base = f"kelvan-watch-{os.getpid()}"
        with open(os.path.join(self.prefix, "wineserver"), "w", encoding="utf-8") as text:
            text.write(base + "\n")
        self.base = os.path.join("/tmp", base)
        self.folder = session.server_folder(self.prefix)
        os.makedirs(self.folder, mode=0o700)
        self.stand_ins = os.path.join(self.work, "bin")
        os.mkdir(self.stand_ins)
        os.symlink(shutil.which("sh"), os.path.join(self.stand_ins, "kelvanctl.exe"))
        os.symlink(shutil.which("sleep"), os.path.join(self.stand_ins, "wineserver32"))
        os.environ.pop("DISPLAY", None)

    def tearDown(self):
        processes.end_all(processes.descendants())
        shutil.rmtree(self.work, ignore_errors=True)
        shutil.rmtree(self.base, ignore_errors=True)

    def older_server(self):
        """A server of the prefix from before the tool."""
        server = subprocess.Popen([os.path.join(self.stand_ins, "wineserver32"), "30"],
                                  cwd=self.folder, stdin=subprocess.DEVNULL)
        processes.watch(server)
        return server

    def run_tool(self, script):
        run = ToolStandIn(self.work, self.prefix, self.stand_ins, script)
        run.start([], os.path.join(self.work, "Kelvan.exe"))
        return run, run.wait()

    def test_watches_the_server_that_serves_the_tool(self):
        cases = [
            # (case, an older server there, the tool's script, what the run says has gone,
            #  whether the tool ran to its end)
            ("an older server that ends by itself while the tool runs", True,
             # Up for 0.6 s, so that the run has chosen a server while both are there; then the
             # older one ends, and the tool goes on for a second more.
             'sleep 0.6; kill "$OLDER"; while kill -0 "$OLDER" 2>/dev/null; do sleep 0.05; '
             'done; sleep 1', "", True),
            ("the tool's own server ends under it", False,
             'sleep 0.6; kill "$(cat "$TOOL_SERVER")"; sleep 30',
             "the Wine server of PREFIX has gone", False),
        ]
        for case, older, script, lost, to_the_end in cases:
            with self.subTest(case):
                server = self.older_server() if older else None
                os.environ["OLDER"] = str(server.pid) if server else ""
                os.environ["TOOL_SERVER"] = os.path.join(self.work, "tool-server.pid")
                run, outcome = self.run_tool(script)
                self.assertEqual(outcome.lost, lost.replace("PREFIX", self.prefix))
                if to_the_end:
                    self.assertEqual(run.process.returncode, 0, "the tool did not run to its end")
                else:
                    self.assertNotEqual(run.process.returncode, 0, "the tool was not ended")
                if server is not None:
                    self.assertIsNotNone(server.poll(), "the older server did not end")
                processes.end_all(processes.descendants())


if __name__ == "__main__":
    processes.become_subreaper()
    unittest.main(argv=sys.argv[:1])
