#pragma once
// A fault in the program's own code, or in a driver's, ends the program: faults of the plug-in
// are the engine's to contain, and its filter for the plug-in's threads comes before this one.
// Before the process ends, the user is told which exception it was and in which module.

#include <windows.h>

#include <string>

// Thread: GUI, at the program's start, before the engine is opened. Real time: no. Installs the
// process's filter for unhandled exceptions: it says why the program ends (SayWhyProgramEnds,
// with its box), and the process then ends with the exception's code.
void SayWhyOnFatalFault();

// The text for an exception of that code at that address, in module (its file name; empty when
// the address lies in none).
std::wstring FatalFaultText(DWORD exceptionCode, const void* address, const std::wstring& module);
