#pragma once
// The windows whose code lies in the plug-in's module: those whose window procedure, or dialog
// procedure, is the plug-in's. The program's own windows (of classes its image registered) are
// never touched here, even when the plug-in subclassed them: the program takes those back itself
// (PluginQuitListener).

#include <windows.h>

// The address range of a loaded image.
struct ModuleRange {
    ULONG_PTR base;
    ULONG_PTR end;
};

// Thread: any. Real time: no. The image's range from its headers; empty for null.
ModuleRange RangeOfModule(HMODULE module);

// Thread: any. Real time: yes (two compares).
inline bool InRange(const ModuleRange& range, const void* address) {
    const ULONG_PTR at = reinterpret_cast<ULONG_PTR>(address);
    return at >= range.base && at < range.end;
}

// Thread: GUI. Real time: no. After the plug-in faulted in code of its own on this thread: each
// of this thread's windows with a procedure of the plug-in's gets DefWindowProc (a dialog: no
// dialog procedure) and is hidden, and carries the property kSwitchedOffProperty, so that the
// message loop can kill the timers that still come for it. Answers how many there were.
int SwitchOffPluginWindows(const ModuleRange& module);

// The property SwitchOffPluginWindows leaves on each window it switched off.
extern const wchar_t kSwitchedOffProperty[];

// Thread: GUI, before FreeLibrary. Real time: no. Destroys each of this thread's windows with a
// procedure of the plug-in's, so that no message reaches its code once it is unloaded. Answers
// false when a window with such a procedure remains that cannot be destroyed from here (one of
// another thread, or one of the program's own still subclassed): the library must then stay.
bool DestroyPluginWindows(const ModuleRange& module);
