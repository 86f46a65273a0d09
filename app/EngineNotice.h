#pragma once
// The texts of the notices that the main window shows when the engine could not do all it should:
// once it is visible, for a plug-in that could not be loaded; later, for a plug-in that faulted
// or is slower than real time. Composed here, apart from the window, so that every case can be
// tested.

#include <windows.h>

#include <string>

#include "engine/Engine.h"

// What was looked for, what went wrong in plain words (for PluginFaulted, the call and its
// exception) and that the audio passes through unchanged. Empty when the plug-in loaded. Reads the plug-in file's headers to tell why a
// file could not be loaded (a 64-bit DLL, a file that is no DLL at all).
std::wstring PluginNoticeText(const PluginStatus& status);

// Which driver was not usable and why, in plain words (with the driver's own text when its init
// failed), that the window works while no audio flows, and, when the plug-in is there, that
// Config still opens its settings. Empty when the driver is ready.
std::wstring DriverNoticeText(const DriverStatus& status, bool pluginLoaded);

// The one notice of the start: the plug-in's part and the driver's part when both failed, or the
// one that failed alone. Empty when both are ready.
std::wstring EngineNoticeText(const PluginStatus& plugin, const DriverStatus& driver);

// The system's text for an error, without its closing line break, its "%1" filled in with
// insert and any other insert left out; empty when the system has no text for it.
std::wstring SystemErrorText(DWORD error, const std::wstring& insert);

// A plain name for an exception code ("access violation"), or null for one without a name here.
const wchar_t* ExceptionName(DWORD exceptionCode);

// The plug-in's function as its interface names it ("Init", "ModifySamples", ...).
const wchar_t* PluginCallName(PluginCall call);

// "crashed in Init: exception 0xC0000005 (access violation)", "crashed on a thread of its own:
// ...", "tried to end the program in ModifySamples: it called exit (exit code 3)".
std::wstring FaultDescription(const PluginFault& fault);

// For a plug-in that faulted while the program ran: the call, the exception, how far into the
// audio, the plug-in's path, that the plug-in and "Config" are switched off, and that audio
// passes through; for a block stuck inside the plug-in, that no audio flows and with which exit
// code the close ends.
std::wstring PluginFaultNoticeText(const PluginFault& fault, const wchar_t* pluginPath);

// For a call on the window's thread that has not returned for kPluginHangMilliseconds, shown by
// the watchdog's thread: that the window cannot answer meanwhile, that the plug-in may only be
// slow and the message goes by itself when it returns, and that OK waits and Cancel ends Kelvan
// with its exit code.
std::wstring PluginSlowNoticeText(PluginCall call);

// What is logged when a close had to leave a thread inside the plug-in or the driver, for
// EngineExitCode's exitCode (kExitPluginStuck or kExitDriverStuck), the driver's status and the
// plug-in's fault (which call it was inside).
std::wstring CloseLeftBehindText(int exitCode, const DriverStatus& driver,
                                 const PluginFault& fault);

// What is logged when the user chose to end Kelvan in that box.
std::wstring PluginEndChosenText(PluginCall call);

// For a plug-in slower than real time: how many blocks took longer than the block period.
std::wstring SlowPluginNoticeText(long slowBlocks, double periodMicroseconds);
