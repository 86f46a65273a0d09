#pragma once
// A thread that the plug-in starts runs its body under the guard: its imports of CreateThread
// (kernel32, kernelbase) and of _beginthread and _beginthreadex (every C runtime) are pointed at
// the host's, which start the thread through the function the plug-in imported, with a start of
// the host's own that calls the plug-in's under PluginGuardRun. Any fault on such a thread, in
// the plug-in's code or in a runtime or system function it called (a bad pointer handed to
// memcpy), is then a fault of the plug-in: the listener is told (the plug-in is switched off) and
// that thread ends, with the exception's code as its exit code; a call to a function that ends
// the process ends that thread with the code asked for. The rest of the program goes on.
//
// Its import of SetUnhandledExceptionFilter is pointed at the host's too: the filter it sets is
// kept as its own (PluginThreadCrashes.h), behind the host's handling of its threads, instead of
// displacing it. It answers the filter the plug-in set before (at first the one there was before
// the host's), which the plug-in's filter may pass on to.
//
// What still starts unguarded: threads created through GetProcAddress, by another DLL the plug-in
// loads, or by its DllMain; those stay with the filter of PluginThreadCrashes.h.

#include <windows.h>

#include "PluginEvents.h"

// Thread: GUI, after LoadLibrary and before the first call into module. Real time: no. Answers
// how many import slots were pointed elsewhere. The listener is kept process-wide until the next
// call.
int RedirectPluginThreadStarts(HMODULE module, PluginThreadFaultListener* listener);
