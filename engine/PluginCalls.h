#pragma once
// The calls into the plug-in, each under the guard of PluginGuard.h. Each answers true when the
// plug-in returned and false when it faulted, with the exception's code in *exceptionCode. Every
// read and write of the plug-in's own records happens inside the guard too, so a bad pointer
// that the plug-in handed out faults as that call. None throws; any thread.

#include <windows.h>

#include "winamp/WinampDsp.h"

bool GuardedGetHeader(winampDSPGetHeaderType getHeader, winampDSPHeader** header,
                      DWORD* exceptionCode) noexcept;

// *module is null when the header has no getModule or getModule answers null.
bool GuardedGetModule(winampDSPHeader* header, int index, winampDSPModule** module,
                      DWORD* exceptionCode) noexcept;

// Gives the module its parent window and its library's handle, then calls Init.
bool GuardedInit(winampDSPModule* module, HWND parent, HINSTANCE instance, int* answer,
                 DWORD* exceptionCode) noexcept;

// The block path's call: frames interleaved 16-bit stereo frames at srate Hz, in place.
bool GuardedModifySamples(winampDSPModule* module, short* samples, int frames, int srate,
                          int* answer, DWORD* exceptionCode) noexcept;

bool GuardedConfig(winampDSPModule* module, DWORD* exceptionCode) noexcept;

bool GuardedQuit(winampDSPModule* module, DWORD* exceptionCode) noexcept;
