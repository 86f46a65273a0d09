#pragma once
// Code of the plug-in that the program's own thread runs outside any call into it: its window and
// dialog procedures, timer procedures and hooks, reached through the message loop (what
// GetMessage delivers from other threads, and what DispatchMessage calls). Each turn of the loop
// runs under the guard, filtered: it takes only an exception whose faulting address lies in the
// plug-in's module, or a call of the plug-in's to a function that ends the process
// (kPluginExitException). Anything else (a fault in the program's own code) passes on and ends
// the program as before.
//
// A fault taken there switches the plug-in off like a fault in a call: its windows on this
// thread get DefWindowProc and are hidden (PluginWindowSweep.h), the timers that still come for
// them or for a timer procedure of its own are killed, the program takes back what the plug-in
// subclassed (the take-back listener), and the fault listener is told which window's message
// was being dispatched.
//
// A vectored handler also sees, first, every exception on this thread whose faulting address lies
// in the plug-in's module: one that no frame of the guard can take (no turn of the loop is on the
// stack: while the window is made, or at its end) is recorded as the plug-in's fault there
// before the process goes on to its usual end. One with only handlers of the system's window code
// (user32, win32u, ntdll) between it and the loop's guard is one the system swallows: in a timer
// procedure (Wine always; Windows unless told otherwise, see WindowThreadRules.h), and under Wine
// in a message the system sends from inside a call of its own (SetWindowPos sending WM_MOVE). The
// guard never sees those; the plug-in is switched off when that turn returns. A handler of the
// plug-in's own or of a C runtime in between may take the fault itself: that is left alone.

#include <windows.h>

#include "PluginGuard.h"
#include "PluginEvents.h"

// Thread: GUI, after LoadLibrary and before the first call into module; null before
// FreeLibrary. Real time: no. The plug-in the guard watches on this thread, and who is told of
// its faults there.
void WatchWindowThread(HMODULE module, PluginThreadFaultListener* listener);

// Thread: GUI. Real time: no. Who takes back the program's windows from the plug-in after such
// a fault (may be null).
void SetWindowTakeBack(PluginQuitListener* takeBack);

// Thread: GUI. Real time: no. Runs body(context) under the filtered guard. Answers true when it
// returned, false when a fault of the plug-in was taken (and handled as above).
bool RunOnWindowThread(PluginGuardBody body, void* context);

// Thread: GUI. Real time: no. For the loop, before it dispatches a message: remembers which
// window's message it is, and answers false for a timer message that must not be dispatched any
// more (its timer is killed): one of a window switched off, or one whose timer procedure lies in
// the plug-in's module once the plug-in faulted on this thread.
bool LetWindowMessageThrough(const MSG& message);
// Thread: GUI. Real time: no. After the loop dispatched it.
void WindowMessageDispatched();

// What the vectored handler has seen: exceptions in the plug-in's module on this thread, and of
// those the ones no frame of the guard could take. Thread: any. Real time: no.
struct WindowThreadSightings {
    long seen;
    long unguarded;
};
WindowThreadSightings WindowThreadFaultsSeen();
