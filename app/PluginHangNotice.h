#pragma once

#include "engine/jail/PluginEvents.h"

// Tells the user, in a message box of the watchdog's own thread, that the plug-in has not returned
// from a call on the main window's thread, and lets them choose: OK (the default, also Enter)
// waits, Cancel (also Escape and the box's close button) ends Kelvan. The box goes by itself once
// the call returns.
class PluginHangNotice : public PluginHangListener {
public:
    // Thread: the engine's watchdog. Real time: no. Returns once the box has gone.
    bool OnWindowThreadSlow(PluginCall call, bool (*returned)()) override;
};
