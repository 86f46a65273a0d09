#pragma once
// How the test plug-in uses the player's windows, as plug-ins written for the player do: it
// subclasses hwndParent the ANSI way and calls the old procedure directly, finds the player's
// window by its class while it loads, and asks for an embedded frame with a view of its own.
// What it sees goes into the record.

#include <windows.h>

#include "winamp/WinampDsp.h"

// At Init, as the config says; false when the plug-in cannot run (no embedded frame came).
bool OpenPluginWindows(winampDSPModule* module);
// At Quit: undoes what OpenPluginWindows did, unless the config says to leave it behind.
void ClosePluginWindows(winampDSPModule* module);
// From ModifySamples, on the audio thread: the view is redrawn.
void DrawPluginView();

// Thread: the host's window thread, at the end of Init.
void PluginWindowsInitReturned();
