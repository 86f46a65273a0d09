#pragma once
// What the engine tells others about the plug-in: a call on the window's thread that has not
// returned, a fault on a thread of the plug-in's own, and the plug-in's quit at close.

#include "engine/Engine.h"

// Told by the engine's watchdog when a call into the plug-in on the window's own thread (Init,
// Config, ...) has not returned for kPluginHangMilliseconds and the thread does not answer
// messages meanwhile, so the window cannot tell the user itself. The call may only be slow (a
// plug-in that opens a serial port or loads a large file at Init): the user chooses.
class PluginHangListener {
public:
    virtual ~PluginHangListener() {}
    // Thread: the engine's watchdog. Real time: no. Shows a message box of its own (with no
    // owner: the owner's thread does not answer) that offers to wait, its default, or to end the
    // program, and returns when the user has chosen, or, taking the box away, once returned()
    // answers true (asked several times a second). Answers true when the user chose to end.
    virtual bool OnWindowThreadSlow(PluginCall call, bool (*returned)()) = 0;
};

// Told when code of the plug-in faulted, or asked to end the process, on a thread that the
// plug-in started itself; that thread ends right after. The engine records the fault (the
// plug-in is switched off) and tells the window.
class PluginThreadFaultListener {
public:
    virtual ~PluginThreadFaultListener() {}
    // Thread: the plug-in's own, just before it ends. Real time: no (posts one message).
    virtual void OnPluginThreadFault(const PluginFault& fault) = 0;
};

// Told by EngineClose once the plug-in has quit (or, switched off, would have) and before its
// library is unloaded: the last moment at which the program can take back what the plug-in may
// have left calling into its code, such as a window procedure or windows of its own classes.
// Called on the GUI thread, inside EngineClose, whether or not a plug-in was loaded.
class PluginQuitListener {
public:
    virtual ~PluginQuitListener() {}
    virtual void OnPluginQuit() = 0;
};
