"""What came of a run, on the last lines: the recording, the screenshot, the program's exit code,
and anything that went wrong; and the run's exit code (README, "Exit codes")."""

import os
import sys

from runcommand import conversion, exitcodes, wavfile


def _warn(text):
    print(text, file=sys.stderr, flush=True)


def _recording(files, render_frames, result):
    """Says what the recording holds; answers the result, made nonzero when the recording is
    missing, or does not hold what it should."""
    path = files.output_path
    if not path:
        return result
    if not os.path.isfile(path):
        _warn(f"run: no recording at {path}")
        return exitcodes.RECORDING_FAILED if result == exitcodes.OK else result
    info = wavfile.read(path)
    if info.problem:
        _warn(f"run: the recording {path} is not a valid WAV file: {info.problem}")
        return exitcodes.RECORDING_FAILED if result == exitcodes.OK else result
    frames = info.data_claimed // info.align
    whole = info.data_claimed <= info.data_bytes
    if whole and files.flac_path:
        reason = conversion.to_flac(path, files.flac_path)
        if reason:
            _warn(f"run: the recording could not be written as FLAC to {files.flac_path}: "
                  f"{reason} (it is in {path})")
            return exitcodes.RECORDING_FAILED if result == exitcodes.OK else result
        os.unlink(path)
        path = files.flac_path
    print(f"run: recording: {path} ({frames / info.rate:.1f} s of 16-bit stereo at {info.rate} "
          "Hz)", flush=True)
    if not whole:
        _warn(f"run: the recording's header counts {frames} frames, but the file holds "
              f"{info.frames}")
        return exitcodes.RECORDING_FAILED if result == exitcodes.OK else result
    if render_frames is not None and frames != render_frames and result == exitcodes.OK:
        _warn(f"run: the output holds {frames} frames, the input {render_frames}")
        return exitcodes.FAILED
    return result


def finish(outcome, files, mode, screenshot, build):
    """Tells what came of the run and answers its exit code."""
    if outcome.tool_code is not None and outcome.tool_code.lstrip("-").isdigit():
        result = int(outcome.tool_code)
    else:
        result = exitcodes.FAILED
        if not outcome.lost:
            _warn(f"run: the run tool left no exit code (see {build}/run.log)")
    # The run tool's own result: 0, a failure of its own, or the program's code. A Windows
    # status code does not fit an exit status and becomes 1; the program's line says what it was.
    if not 0 <= result <= 255:
        result = exitcodes.FAILED
    render_frames = None
    if mode == "render" and files.input is not None and files.input.info is not None:
        render_frames = files.input.info.frames
    result = _recording(files, render_frames, result)
    if screenshot and os.path.isfile(screenshot):
        print(f"run: screenshot: {screenshot}", flush=True)
    if outcome.program_code:
        print(f"run: Kelvan exited with code {outcome.program_code}", flush=True)
    ending = outcome.program_ending
    if ending is not None and ending.killed and not outcome.lost and \
            result not in exitcodes.TOOL_CODES:
        _warn(f"run: Kelvan.exe was {ending.describe()}: it ended without being closed")
        result = exitcodes.NOT_CLOSED
    if outcome.interrupted:
        return outcome.interrupted
    if outcome.lost:
        return exitcodes.WINE_LOST
    return result
