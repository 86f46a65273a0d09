#pragma once
// The calls into the plug-in, each under the guard of PluginGuard.h. Each answers true when the
// plug-in returned and false when it faulted; only then is *fault written: the call, the
// exception's code and, for a call to a function that ends the process (kPluginExitException),
// the exit code and the function. Every read and write of the plug-in's own records happens
// inside the guard too, so a bad pointer that the plug-in handed out faults as that call. None
// throws. The plug-in's calls belong to the GUI thread (the thread that loaded it and owns its
// windows), except ModifySamples, which the driver's thread makes once per block. Each keeps the
// plug-in's floating-point state of its thread in *fpu (PluginGuardRunKeeping).

#include <windows.h>

#include "engine/Engine.h"
#include "engine/jail/PluginGuard.h"
#include "winamp/WinampDsp.h"

// Thread: GUI. Real time: no.
bool GuardedGetHeader(winampDSPGetHeaderType getHeader, winampDSPHeader** header,
                      PluginFpuState* fpu, PluginFault* fault) noexcept;

// Thread: GUI. Real time: no. *module is null when the header has no getModule or getModule
// answers null.
bool GuardedGetModule(winampDSPHeader* header, int index, winampDSPModule** module,
                      PluginFpuState* fpu, PluginFault* fault) noexcept;

// Thread: GUI. Real time: no. Gives the module its parent window and its library's handle, then
// calls Init.
bool GuardedInit(winampDSPModule* module, HWND parent, HINSTANCE instance, int* answer,
                 PluginFpuState* fpu, PluginFault* fault) noexcept;

// Thread: driver. Real time: yes on this side (no lock, no allocation, no system call unless
// the plug-in faults; what the plug-in does is its own). The block path's call: frames
// interleaved 16-bit stereo frames at srate Hz, in place.
bool GuardedModifySamples(winampDSPModule* module, short* samples, int frames, int srate,
                          int* answer, PluginFpuState* fpu, PluginFault* fault) noexcept;

// Thread: GUI. Real time: no. Config may run a modal loop of its own.
bool GuardedConfig(winampDSPModule* module, PluginFpuState* fpu, PluginFault* fault) noexcept;

// Thread: GUI. Real time: no.
bool GuardedQuit(winampDSPModule* module, PluginFpuState* fpu, PluginFault* fault) noexcept;
