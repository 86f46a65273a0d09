#pragma once
// Code of the test plug-in that the host's own thread runs outside any call into it: a window
// whose timer handler crashes, a timer procedure that crashes, and a window the plug-in leaves
// open at Quit.

#include "winamp/WinampDsp.h"

// Thread: the host's window thread, in Init.
void OpenCrashingWindows(winampDSPModule* module);
