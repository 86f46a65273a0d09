"""What came of a run, on the last lines: the recording, the screenshot, the program's exit code,
and anything that went wrong; and the run's exit code (README, "Exit codes")."""

import os
import sys
from pathlib import Path

from runcommand import conversion, exitcodes, wavfile


def _warn(text):
    print(text, file=sys.stderr, flush=True)


def _say(text):
    print(text, flush=True)


class PreviousOutputs:
    """The outputs an earlier run left, moved aside until this run has recorded a frame: a run
    that fails before it leaves them as they were."""

    def __init__(self, files):
        self.moved = []  # (the output, where it waits)
        for path in (files.output_path, files.converted):
            if path is not None and os.path.lexists(path):
                aside = Path(path).with_name(f".{Path(path).name}.kelvan-previous")
                os.replace(path, aside)
                self.moved.append((Path(path), aside))

    def put_back_unless_recorded(self):
        """After a fault of the run: what has no new file in its place is put back."""
        for path, aside in self.moved:
            if not os.path.lexists(path) or os.path.getsize(path) <= wavfile.HEADER_BYTES:
                if os.path.lexists(path):
                    os.unlink(path)
                os.replace(aside, path)
        self.moved = []

    def settle(self, recorded):
        """Drops the earlier outputs once this run has recorded, else puts them back."""
        for path, aside in self.moved:
            if recorded:
                aside.unlink()
            else:
                if os.path.lexists(path):
                    os.unlink(path)
                os.replace(aside, path)
                _say(f"run: {path} is left as it was: nothing was recorded")
        self.moved = []


def _failed(result):
    return exitcodes.RECORDING_FAILED if result == exitcodes.OK else result


def _convert(files, info, layout, result):
    """Writes an output in another format than WAV from the recording. A conversion that fails
    keeps the whole recording as a WAV file in the build folder, named."""
    recording = files.output_path
    target = files.converted
    reason = conversion.from_recording(recording, target, files.converted_type)
    if not reason:
        recording.unlink()
        return target, result
    kept = layout.build / f"{target.stem}.render.wav"
    os.replace(recording, kept)
    _warn(f"run: the recording could not be written as {files.converted_type.upper()} to "
          f"{target}: {reason}; the whole recording is kept as WAV in {kept}")
    return kept, _failed(result)


def _recording(files, render_frames, result, layout):
    """Says what the recording holds; answers the result, made nonzero when the recording is
    missing, or does not hold what it should; and whether a frame was recorded."""
    path = files.output_path
    if not path:
        return result, False
    if not path.is_file():
        _warn(f"run: no recording at {files.converted or path}")
        return _failed(result), False
    info = wavfile.read(path)
    if info.problem:
        _warn(f"run: the recording {path} is not a valid WAV file: {info.problem}")
        return _failed(result), info.data_bytes > 0
    frames = info.data_claimed // info.align
    whole = info.data_claimed <= info.data_bytes
    if frames == 0 and info.data_bytes == 0 and result != exitcodes.OK:
        path.unlink()  # nothing was recorded: an earlier output is put back
        return result, False
    shown = path
    if whole and files.converted:
        shown, result = _convert(files, info, layout, result)
    _say(f"run: recording: {shown} ({frames / info.rate:.1f} s of 16-bit stereo at {info.rate} "
         "Hz)")
    if not whole:
        _warn(f"run: the recording's header counts {frames} frames, but the file holds "
              f"{info.frames}")
        return _failed(result), True
    if render_frames is not None and frames != render_frames and result == exitcodes.OK:
        _warn(f"run: the output holds {frames} frames, the input {render_frames}")
        return exitcodes.FAILED, True
    return result, True


def finish(outcome, files, mode, screenshot, layout, previous):
    """Tells what came of the run and answers its exit code."""
    if outcome.tool_code is not None and outcome.tool_code.lstrip("-").isdigit():
        result = int(outcome.tool_code)
    else:
        result = exitcodes.FAILED
        if not outcome.lost:
            _warn(f"run: the run tool left no exit code (see {layout.log})")
    # The run tool's own result: 0, a failure of its own, or the program's code. A Windows
    # status code does not fit an exit status and becomes 1; the program's line says what it was.
    if not 0 <= result <= 255:
        result = exitcodes.FAILED
    render_frames = None
    if mode == "render" and files.input is not None and files.input.info is not None:
        render_frames = files.input.info.frames
    result, recorded = _recording(files, render_frames, result, layout)
    previous.settle(recorded)
    if screenshot is not None and screenshot.is_file():
        _say(f"run: screenshot: {screenshot}")
    ending = outcome.program_ending
    killed = ending is not None and ending.killed
    if killed:
        # Wine gives a process killed from outside the exit code 0: not a code it ended with.
        if not outcome.lost:
            _warn(f"run: Kelvan.exe was {ending.describe()}: it ended without being closed")
            if result not in exitcodes.TOOL_CODES:
                result = exitcodes.NOT_CLOSED
    elif outcome.program_code and not outcome.lost:
        # Once the run has ended it (its Wine server or display went), the code is not its own.
        _say(f"run: Kelvan exited with code {outcome.program_code}")
    if outcome.interrupted:
        return outcome.interrupted
    if outcome.lost:
        return exitcodes.WINE_LOST
    return result
