"""Where a run's files are: the build folder's program and tools, the files the run writes there,
and the Wine prefix. Named once, so that the checks can tell the user's files from the run's."""

from pathlib import Path

from runcommand import names

# What the build puts in its bin folder that a run uses.
TOOLS = ("demodriver.dll", "systemaudio.dll", "regdriver.exe", "kelvanctl.exe", "winrun.exe")
MARKER = ".dsp_dee.example.sha256"


class Layout:
    def __init__(self, build, prefix):
        self.build = Path(build)
        self.bin = self.build / "bin"
        self.prefix = Path(prefix)
        self.program = self.bin / names.PROGRAM_FILE
        self.example = self.bin / "example" / names.PLUGIN_FILE
        self.marker = self.bin / MARKER
        self.staged = self.build / "run-plugin"  # the program beside a --plugin
        self.default_recording = self.bin / "demo-recording.wav"
        # What the run writes in the build folder.
        self.converted_input = self.build / "run-input.wav"
        self.intermediate_recording = self.build / "run-recording.wav"  # before sox converts it
        self.screenshot = self.build / "kelvan-window.bmp"
        self.log = self.build / "run.log"
        self.tool_log = self.build / "run-kelvanctl.log"
        self.tool_code = self.build / "run-kelvanctl.code"
        self.program_code = self.build / "run-kelvan.code"
        self.last_code = self.build / "run-last.code"
        self.display_log = self.build / "run-xvfb.log"
        self.answer = self.build / "run-answer.txt"  # a box's answer, for the run tool
        self.lock = self.build / "run.lock"

    def beside_program(self):
        """The program and every file the run puts beside it or reads from there."""
        files = [self.program, self.bin / names.PLUGIN_FILE, self.example, self.marker,
                 self.build / "product-names.txt", self.staged / names.PROGRAM_FILE,
                 self.staged / names.PLUGIN_FILE]
        return files + [self.bin / tool for tool in TOOLS]

    def run_files(self):
        """The files the run writes in the build folder for itself."""
        return [self.converted_input, self.intermediate_recording, self.screenshot, self.log,
                self.tool_log, self.tool_code, self.program_code, self.last_code,
                self.display_log, self.answer, self.lock]

    def program_folders(self):
        """Folders whose programs and libraries the run starts or loads."""
        return [self.bin, self.bin / "example", self.staged]
