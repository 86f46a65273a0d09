#pragma once
// The engine's watchdog: a thread of its own that sees when a call into the plug-in has not
// returned for kPluginHangMilliseconds. ModifySamples counts as stuck when a block is inside the
// plug-in (the gate says so) and the time the blocks have carried has stood still meanwhile; a
// call on the window's thread (winampDSPGetHeader2, getModule, Init, Config, Quit) when it has
// been marked for that long and the window's thread does not answer a message sent to it within
// a second (a Config whose dialog runs its modal loop answers). It adds nothing to the block path: it reads what the
// block path writes anyway.
//
// Then, for ModifySamples, the call counts as a fault of the plug-in (kPluginHangException): the
// window is told as for any fault (kEnginePluginFaultMessage), and while the block stays inside,
// EngineClose skips what would wait for its thread. Once that block returns the verdict is lifted
// (WatchdogStuckCall answers PluginCallNone again; the plug-in stays switched off), so resets and
// the close stop, dispose of and release the driver as usual.
// A call on the window's thread may only be slow: the listener asks the user whether to wait or
// to end the program, in a box that goes by itself when the call returns, and comes again after
// kAskAgain if it has not. Ending is a fault of that call, and the process ends at once with
// kExitPluginStuck (also without a listener). Quit, inside EngineClose, ends the process at once.

#include <windows.h>

#include "engine/Engine.h"
#include "PluginEvents.h"

const DWORD kPluginHangMilliseconds = 2000;

struct Engine;

// Thread: GUI, in EngineOpen, before the first call into the plug-in. Real time: no. Starts
// watching engine's plug-in; the window (may be null) is the one whose thread makes the calls.
void WatchdogStart(Engine& engine, HWND window, PluginHangListener* listener);

// Thread: GUI, at the end of EngineClose. Real time: no. Stops the watchdog's thread, waiting up
// to a second for it while answering the messages sent to this thread.
void WatchdogStop();

// Thread: GUI. Real time: no. Marks a call into the plug-in on this thread, and its end.
void WatchdogEnter(PluginCall call);
void WatchdogLeave();

// Thread: any. Real time: yes (one atomic load). The call that stopped responding, or
// PluginCallNone.
PluginCall WatchdogStuckCall();
