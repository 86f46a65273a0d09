#pragma once

#include "engine/Engine.h"

// Told when code of the plug-in faulted, or asked to end the process, on a thread that the
// plug-in started itself; that thread ends right after. The engine records the fault (the
// plug-in is switched off) and tells the window.
class PluginThreadFaultListener {
public:
    virtual ~PluginThreadFaultListener() {}
    // Thread: the plug-in's own, just before it ends. Real time: no (posts one message).
    virtual void OnPluginThreadFault(const PluginFault& fault) = 0;
};
