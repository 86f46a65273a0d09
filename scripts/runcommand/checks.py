"""The files a run names, checked before anything starts: what the demo driver plays, where it
records, and the plug-in. Every refusal names the file and says why."""

import os
import subprocess
import tempfile

from runcommand import conversion, names, pefile, wavfile, winepaths
from runcommand.options import Refusal

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


class InputFile:
    """The user's file, and the file the demo driver plays: the same file when the driver plays
    it as it is, else the WAV file that the conversion step (conversion.py) makes of it."""

    def __init__(self, given, path, info, probe=None):
        self.given = given  # as the user named it
        self.path = path    # its Unix path, or None on a drive the prefix does not have yet
        self.info = info    # wavfile.WavInfo of the file the driver plays, or None
        self.probe = probe  # conversion.Probe of a file to convert, else None
        self.played = given  # the file the demo driver opens, as a Windows or Unix path

    def note(self, say):
        """What the user should know about how the file is played."""
        if self.info is None:
            return
        if self.info.frames == 0:
            say(f"run: note: {self.path} holds no audio; the demo driver plays silence")


class Files:
    def __init__(self):
        self.input = None       # InputFile
        self.output = ""        # what the demo driver records to: as given, or the default
        self.output_path = None  # its Unix path
        self.flac_path = None   # an output named *.flac: the recording is written there as FLAC
        self.plugin = ""        # the Unix path of --plugin


def _check_readable(name, path, what):
    if not os.path.exists(path):
        raise Refusal(f"{name} {path}: no such file")
    if os.path.isdir(path):
        raise Refusal(f"{name} {path}: is a directory, not {what}")
    if not os.path.isfile(path):
        raise Refusal(f"{name} {path}: is not a file")
    if not os.access(path, os.R_OK):
        raise Refusal(f"{name} {path}: cannot be read")


def _check_input(options, prefix):
    setting = options.input
    if not setting.value:
        if options.mode == "render":
            raise Refusal("--render needs a file to render: --input WAV")
        return None
    path = winepaths.resolve(setting.value, prefix)
    if path is None:
        return InputFile(setting.value, path, None)
    _check_readable(setting.name, path, "an audio file")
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


def _probe(path, name):
    """sox's reading of a file the driver does not play, and None with sox's reason when it
    cannot read it either. A machine without sox gets it from the set-up first."""
    if not conversion.available():
        print(f"run: {name}: reading {path} needs sox; setting it up first", flush=True)
        subprocess.run([os.path.join(ROOT, "scripts", "setup.sh")], check=True)
    try:
        return conversion.probe(path), ""
    except conversion.Unreadable as unreadable:
        return None, str(unreadable)


def _check_output(options, files, prefix, default, default_flac_recording):
    setting = options.output
    files.output = setting.value
    if options.mode == "live":
        return
    if not files.output:
        files.output = default  # the build makes its folder
        files.output_path = default
        return
    if files.output == "-":
        raise Refusal(f"{setting.name} -: the recording is a WAV file; name the file to write")
    path = winepaths.resolve(files.output, prefix)
    files.output_path = path
    flac = conversion.wants_flac(files.output)
    if path is None:
        if flac:
            raise Refusal(f"{setting.name} {files.output}: a FLAC output needs a Unix path or a "
                          "Z: path")
        return
    folder = os.path.dirname(path)
    if not os.path.isdir(folder):
        raise Refusal(f"{setting.name} {path}: the folder {folder} does not exist")
    if os.path.isdir(path):
        raise Refusal(f"{setting.name} {path}: is a directory, not a file")
    if files.input is not None and files.input.path is not None and \
            winepaths.same_file(path, files.input.path):
        raise Refusal(f"{setting.name} is the input file; name another file for the output")
    try:
        probe, probe_path = tempfile.mkstemp(prefix=".kelvan-write-test.", dir=folder)
        os.close(probe)
        os.unlink(probe_path)
    except OSError:
        raise Refusal(f"{setting.name} {path}: the folder {folder} cannot be written")
    if flac:
        # The demo driver records WAV; the run writes the FLAC file from it at the end.
        files.flac_path = path
        files.output = files.output_path = default_flac_recording


def _check_plugin(options, files, prefix, bin_dir):
    if options.plugin:
        path = winepaths.resolve(options.plugin, prefix)
        if path is None:
            raise Refusal("--plugin: name the DLL by a Unix path or a Z: path")
        _check_readable("--plugin", path, "a DLL")
        problem = pefile.dll_problem(path)
        if problem:
            raise Refusal(f"--plugin {path} {problem}")
        files.plugin = path
        return
    beside = os.path.join(bin_dir, names.PLUGIN_FILE)
    if os.path.lexists(beside) and not os.path.isfile(beside):
        raise Refusal(f"{beside} is not a file; move it away, or name a plug-in with --plugin FILE")


def check(options, prefix, bin_dir):
    files = Files()
    files.input = _check_input(options, prefix)
    _check_output(options, files, prefix, os.path.join(bin_dir, "demo-recording.wav"),
                  os.path.join(os.path.dirname(bin_dir), "run-recording.wav"))
    _check_plugin(options, files, prefix, bin_dir)
    return files
