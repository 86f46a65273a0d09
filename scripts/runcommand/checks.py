"""The files a run names, checked before anything starts: the build folder, what the demo driver
plays, where it records, and the plug-in. Every refusal names the file and says why. No output
may be, by any name, a file the run reads or makes: the input, its converted copy, the plug-in,
the program and what the run puts beside it, the prefix, the run's own files."""

import os
import socket
import subprocess
import tempfile
from pathlib import Path

from runcommand import conversion, exitcodes, pefile, session, wavfile, winepaths
from runcommand.options import Refusal

ROOT = Path(__file__).resolve().parents[2]


class InputFile:
    """The user's file, and the file the demo driver plays: the same file when the driver plays
    it as it is, else the WAV file that the conversion step (conversion.py) makes of it."""

    def __init__(self, given, path, info, probe=None):
        self.given = given  # as the user named it
        self.path = path    # its Unix path
        self.info = info    # wavfile.WavInfo of the file the driver plays, or None
        self.probe = probe  # conversion.Probe of a file to convert, else None
        self.played = given  # the file the demo driver opens, as a Windows or Unix path

    def note(self, say):
        """What the user should know about how the file is played."""
        if self.info is None:
            return
        if self.info.frames == 0:
            say(f"run: note: {self.path} holds no audio; the demo driver plays silence")
        elif self.info.data_claimed > self.info.data_bytes:
            claimed = self.info.data_claimed // self.info.align
            say(f"run: note: the header of {self.path} counts {claimed} frames, but the file "
                f"holds {self.info.frames}: it is cut short, and those {self.info.frames} are "
                "played")


class Files:
    def __init__(self):
        self.input = None        # InputFile
        self.output = ""         # what the demo driver records to: as given, or the default
        self.output_path = None  # its Unix path
        self.converted = None    # an output in another format than WAV: written there by sox
        self.converted_type = ""  # sox's name of that format
        self.plugin = ""         # the Unix path of --plugin


def _refuse_folder(name, path, what):
    if not path.exists():
        raise Refusal(f"{name} {path}: no such file")
    if path.is_dir():
        raise Refusal(f"{name} {path}: is a directory, not {what}")
    if not path.is_file():
        raise Refusal(f"{name} {path}: is not a file")
    if not os.access(path, os.R_OK):
        raise Refusal(f"{name} {path}: cannot be read")


def _writable(folder):
    try:
        with tempfile.TemporaryFile(prefix=".kelvan-write-test.", dir=folder):
            return True
    except OSError:
        return False


def check_build(build, given):
    """The build folder: a folder that is there or can be made, and can be written."""
    name = f"KELVAN_BUILD {build}" if given else str(build)
    if build.exists() and not build.is_dir():
        raise Refusal(f"{name}: is not a folder")
    existing = build
    while not existing.exists():
        existing = existing.parent
    if not existing.is_dir():
        raise Refusal(f"{name}: {existing} is not a folder")
    if not _writable(existing):
        raise Refusal(f"{name}: {existing} cannot be written")


def check_prefix(prefix):
    if prefix.exists() and not prefix.is_dir():
        raise Refusal(f"KELVAN_WINEPREFIX {prefix}: is not a folder")


def check_display(display):
    """A display that is named must be a display name, and answer."""
    if not display:
        return
    host, number = session.parse_display(display)
    if number is None:
        raise Refusal(f'DISPLAY "{display}" is not a display name (":0", or "host:0")')
    if host in ("", "unix"):
        if session.display_alive(display):
            return
    else:
        try:
            socket.create_connection((host, 6000 + number), timeout=2).close()
            return
        except OSError:
            pass
    raise Refusal(f"DISPLAY {display}: no X server answers there; unset DISPLAY to run on a "
                  "virtual display of the run's own")


def check_own_files(layout):
    """A folder or another file where the run writes a file of its own would end the run half
    way; said before it starts."""
    for folder in [layout.build, layout.bin] + layout.program_folders():
        if folder.exists() and not folder.is_dir():
            raise Refusal(f"{folder} is not a folder, and the run needs one there; move it away")
    for path in layout.run_files() + [layout.default_recording, layout.marker]:
        if path.is_dir():
            raise Refusal(f"{path} is a folder where the run writes a file of its own; move it "
                          "away")


def _resolve(value, prefix, name):
    path = winepaths.resolve(value, prefix)
    if path is None:
        raise Refusal(f"{name} {value}: no such file (Wine has no drive {value[:2].upper()})")
    return Path(path)


def _check_input(options, prefix):
    setting = options.input
    if not setting.value:
        if options.mode == "render":
            raise Refusal("--render needs a file to render: --input WAV")
        return None
    path = _resolve(setting.value, prefix, setting.name)
    _refuse_folder(setting.name, path, "an audio file")
    cannot = f"{setting.name} {path}: the demo driver cannot play it:"
    info = wavfile.read(path)
    if not info.problem:
        if not conversion.MIN_RATE <= info.rate <= conversion.MAX_RATE:
            raise Refusal(f"{cannot} it is at {info.rate} Hz ({conversion.MIN_RATE} to "
                          f"{conversion.MAX_RATE} Hz only)")
        if options.mode == "render" and info.frames == 0:
            raise Refusal(f"{setting.name} {path}: holds no audio to render")
        return InputFile(setting.value, path, info)
    found, reason = _probe(path, setting.name)
    if found is None:
        # Neither the driver nor sox reads it: a WAV file says the driver's reason first.
        if info.problem != wavfile.NOT_WAV:
            raise Refusal(f"{cannot} {info.problem}, and sox cannot convert it: {reason}")
        raise Refusal(f"{setting.name} {path}: cannot be read as audio: {reason}")
    problem = conversion.playable_problem(found)
    if problem:
        raise Refusal(f"{cannot} {problem}")
    if options.mode == "render" and found.frames == 0:
        raise Refusal(f"{setting.name} {path}: holds no audio to render")
    return InputFile(setting.value, path, None, found)


def _needs_sox(name, path):
    """A machine without sox gets it from the set-up first."""
    if not conversion.available():
        print(f"run: {name}: {path} needs sox; setting it up first", flush=True)
        done = subprocess.run([str(ROOT / "scripts" / "setup.sh")], check=False)
        if done.returncode != 0 or not conversion.available():
            raise Refusal(f"{name} {path}: needs sox, and the set-up did not install it",
                          exitcodes.FAILED)


def _probe(path, name):
    """sox's reading of a file the driver does not play, and None with sox's reason when it
    cannot read it either."""
    _needs_sox(name, path)
    try:
        return conversion.probe(path), ""
    except conversion.Unreadable as unreadable:
        return None, str(unreadable)


def same_file(first, second):
    """Whether two paths name one file: the same file on disk (through a link or another
    spelling), or, for files not there yet, the same place."""
    if winepaths.same_file(first, second):
        return True
    return os.path.realpath(first) == os.path.realpath(second)


def _inside(path, folder):
    try:
        Path(os.path.realpath(path)).relative_to(os.path.realpath(folder))
        return True
    except ValueError:
        return False


def _output_conflict(path, files, layout):
    """What the output would destroy, as the end of a sentence; empty when nothing."""
    source = files.input
    if source is not None:
        if same_file(path, source.path):
            return "is the input file"
        if source.probe is not None and same_file(path, layout.converted_input):
            return "is where the run converts the input to"
    if files.plugin and same_file(path, files.plugin):
        return "is the plug-in"
    if _inside(path, layout.prefix):
        return f"lies in the Wine prefix {layout.prefix}"
    for own in layout.beside_program():
        if same_file(path, own):
            return "is a file the program runs with"
    for folder in layout.program_folders():
        if same_file(path.parent, folder) and path.suffix.lower() in (".exe", ".dll"):
            return "is a file the program runs with"
    for own in layout.run_files():
        if same_file(path, own):
            return "is a file the run writes for itself"
    return ""


def _output_format(name, path):
    """sox's name of the format the output is written in; empty for WAV, which the demo driver
    writes itself. Refuses an extension sox cannot write."""
    suffix = path.suffix.lower().lstrip(".")
    if suffix in ("", "wav"):
        return ""
    _needs_sox(name, path)
    reason = conversion.writable(suffix)
    if reason:
        raise Refusal(f"{name} {path}: sox cannot write .{suffix} files: {reason}")
    return suffix


def _check_output(options, files, layout):
    setting = options.output
    files.output = setting.value
    if options.mode == "live":
        return
    if not files.output:
        files.output = str(layout.default_recording)  # the build makes its folder
        path = layout.default_recording
    elif files.output == "-":
        raise Refusal(f"{setting.name} -: the recording is a file; name the file to write")
    else:
        path = winepaths.resolve(files.output, layout.prefix)
        if path is None:
            raise Refusal(f"{setting.name} {files.output}: the folder does not exist (Wine has "
                          f"no drive {files.output[:2].upper()})")
        path = Path(path)
    conflict = _output_conflict(path, files, layout)
    if conflict:
        if not setting.value:
            raise Refusal(f"the default output {path} {conflict}; name another file with "
                          "--output")
        raise Refusal(f"{setting.name} {conflict}; name another file for the output")
    folder = path.parent
    if setting.value and not folder.is_dir():
        raise Refusal(f"{setting.name} {path}: the folder {folder} does not exist")
    if path.is_dir():
        raise Refusal(f"{setting.name} {path}: is a directory, not a file")
    kind = _output_format(setting.name, path)
    recording = layout.intermediate_recording if kind else path
    source = files.input
    if kind and source is not None and same_file(source.path, recording):
        raise Refusal(f"{options.input.name} {source.path} is where the run records before it "
                      "converts the recording; copy it elsewhere first")
    if setting.value and not _writable(folder):
        raise Refusal(f"{setting.name} {path}: the folder {folder} cannot be written")
    files.output_path = path
    if kind:
        # The demo driver records WAV; the run writes the output from it at the end.
        files.converted, files.converted_type = path, kind
        files.output, files.output_path = str(recording), recording


def _check_plugin(options, files, layout):
    if options.plugin:
        path = winepaths.resolve(options.plugin, layout.prefix)
        if path is None:
            raise Refusal("--plugin: name the DLL by a Unix path or a Z: path")
        path = Path(path)
        _refuse_folder("--plugin", path, "a DLL")
        problem = pefile.dll_problem(path)
        if problem:
            raise Refusal(f"--plugin {path} {problem}")
        files.plugin = path
        return
    beside = layout.bin / layout.example.name
    if os.path.lexists(beside) and not beside.is_file():
        raise Refusal(f"{beside} is not a file; move it away, or name a plug-in with --plugin FILE")


def check(options, layout):
    check_own_files(layout)
    files = Files()
    files.input = _check_input(options, layout.prefix)
    _check_plugin(options, files, layout)
    _check_output(options, files, layout)
    return files
