#pragma once
// A thread that the plug-in started itself runs none of its code under the guard: an exception
// that no handler of the plug-in takes there would end the program. The process's filter of
// unhandled exceptions takes it instead when the thread is not the engine's own and the faulting
// address or the thread's start address lies inside the plug-in's module: the listener is told
// (the plug-in is switched off) and that thread ends, with the exception's code as its exit
// code. Any other unhandled exception goes on to the filter that was there before (as a rule:
// the process ends), so that a fault in the host's own code is never hidden.

#include <windows.h>

#include "PluginEvents.h"

// Thread: GUI, after LoadLibrary and before the first call into module. Real time: no. Installs
// the filter, once per process, and makes module the plug-in that it watches; hostThread is the
// engine's own thread. Null stops the watch (after the module has been unloaded).
void WatchPluginThreadCrashes(HMODULE module, DWORD hostThread,
                              PluginThreadFaultListener* listener);

// Thread: any (the plug-in's SetUnhandledExceptionFilter, see PluginThreadStarts.h). Real time:
// no. Keeps the plug-in's own filter: the filter installed here asks it after its own handling of
// the plug-in's threads and before the one that was there before. Answers the plug-in's previous
// one, or at first the one that was there before this watch.
LPTOP_LEVEL_EXCEPTION_FILTER KeepPluginFilter(LPTOP_LEVEL_EXCEPTION_FILTER filter);
