#pragma once

#include "engine/Engine.h"

// Told by the engine's watchdog when a call into the plug-in on the window's own thread (Init,
// Config, ...) has stopped responding: that thread does not answer messages any more, so the
// window cannot tell the user itself. The process ends when this returns.
class PluginHangListener {
public:
    virtual ~PluginHangListener() {}
    // Thread: the engine's watchdog. Real time: no. May show a message box of its own (with no
    // owner: the owner's thread would never answer) and return once it is closed.
    virtual void OnWindowThreadStuck(PluginCall call) = 0;
};
