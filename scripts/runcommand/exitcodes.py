"""The run command's exit codes (README, "Exit codes"). 3 to 8, 11 and 12 are the run tool's own
(tools/KelvanCtl.cpp); 11 also comes from this side, for a recording found missing or wrong."""

OK = 0
FAILED = 1             # the run could not be set up or said why it failed, or a status code
REFUSED = 2            # a bad option or file, before anything started
NO_WINDOW = 3          # the program showed no window in time
DID_NOT_CLOSE = 4      # the program did not end after the close and was ended
NO_SCREENSHOT = 5
DRIVER_REFUSED = 6     # the demo driver refused to start, or was never started
RENDER_CUT_SHORT = 7   # the program ended before its render did
PLUGIN_FAILED = 8      # the plug-in faulted, was switched off or stopped responding
NOT_CLOSED = 9         # the program ended without being closed: killed from outside, or died
WINE_LOST = 10         # the Wine server or the display went away during the run
RECORDING_FAILED = 11  # the recording could not be written whole, or is missing
BOX_UNANSWERED = 12    # a box of the program waited for an answer that no one could give
INTERRUPTED = {"SIGINT": 130, "SIGTERM": 143, "SIGHUP": 129}

TOOL_CODES = (NO_WINDOW, DID_NOT_CLOSE, NO_SCREENSHOT, DRIVER_REFUSED, RENDER_CUT_SHORT,
              PLUGIN_FAILED, RECORDING_FAILED, BOX_UNANSWERED)
