#pragma once

#include "engine/jail/PluginEvents.h"

// Tells the user, in a message box of the watchdog's own thread, that the plug-in stopped
// responding in a call on the main window's thread, and that closing the box ends Kelvan.
class PluginHangNotice : public PluginHangListener {
public:
    // Thread: the engine's watchdog. Real time: no. Returns once the box has been closed.
    void OnWindowThreadStuck(PluginCall call) override;
};
