#pragma once
// The engine's watchdog: a thread of its own that sees when a call into the plug-in has not
// returned for kPluginHangMilliseconds. ModifySamples counts as stuck when a block is inside the
// plug-in (the gate says so) and the time the blocks have carried has stood still meanwhile; a
// call on the window's thread (winampDSPGetHeader2, getModule, Init, Config, Quit) when it has
// been marked for that long and the window's thread does not answer a message sent to it within
// a second (a Config whose dialog runs its modal loop answers). It adds nothing to the block path: it reads what the
// block path writes anyway.
//
// Then the call counts as a fault of the plug-in (kPluginHangException), and:
// - ModifySamples: the window is told as for any fault (kEnginePluginFaultMessage); EngineClose
//   skips what would wait for the stuck thread;
// - Quit (inside EngineClose): the process ends at once with kExitPluginStuck;
// - any other call: the listener is told, and the process ends with kExitPluginStuck when it
//   returns (at once without a listener).

#include <windows.h>

#include "engine/Engine.h"
#include "PluginEvents.h"

const DWORD kPluginHangMilliseconds = 2000;

// Thread: GUI, in EngineOpen, before the first call into the plug-in. Real time: no. Starts
// watching; the window (may be null) is the one whose thread makes the calls.
void WatchdogStart(HWND window, PluginHangListener* listener);

// Thread: GUI, at the end of EngineClose. Real time: no. Stops the watchdog's thread, waiting up
// to a second for it while answering the messages sent to this thread.
void WatchdogStop();

// Thread: GUI. Real time: no. Marks a call into the plug-in on this thread, and its end.
void WatchdogEnter(PluginCall call);
void WatchdogLeave();

// Thread: any. Real time: yes (one atomic load). The call that stopped responding, or
// PluginCallNone.
PluginCall WatchdogStuckCall();
