#pragma once
// A plug-in that calls exit, abort or ExitProcess would end the program, and a plug-in built with
// GCC ends that way when a C++ exception leaves it: its own runtime's std::terminate calls abort.
// So, after LoadLibrary and before the first call into it, the plug-in's imports of the functions
// that end the process are pointed at the host's own (from whichever system DLL it imports them,
// by name or by ordinal: see ImportSlots.h):
// - wherever a guard's frame is on the thread's exception chain (a call into the plug-in, a turn
//   of the message loop, a thread the plug-in started through its imports) such a call raises
//   kPluginExitException, with the exit code and the function as its two parameters, which the
//   guard takes like any other fault there;
// - on another thread that the plug-in started (any thread but the one that set up the engine) it
//   ends that thread only, with the code asked for, after the listener has been told;
// - on the engine's own thread outside any guard (while the main window is made, before the loop
//   runs or after it ended) the program cannot go on without that thread: the process ends as
//   the plug-in asked, after a line on the standard error says so.
// TerminateProcess and NtTerminateProcess of another process pass straight through. What cannot
// be caught this way: calls through GetProcAddress, through delayed imports, from another DLL
// that the plug-in loads, and from its DllMain or static initialisers while LoadLibrary runs.

#include <windows.h>

#include "engine/Engine.h"
#include "PluginEvents.h"

// Thread: GUI, after LoadLibrary and before the first call into module. Real time: no. Points
// module's imports of the functions that end the process at the host's; hostThread is the thread
// that may not be ended (the engine's own). hostThread and the listener are kept, process-wide,
// until the next call.
// Answers how many import slots were pointed elsewhere.
int TrapProcessExits(HMODULE module, DWORD hostThread, PluginThreadFaultListener* listener);

// Thread: any. Real time: no. The function's name as the plug-in imports it ("exit", "abort",
// "ExitProcess"...).
const wchar_t* ProcessExitFunctionName(ProcessExitFunction function);
