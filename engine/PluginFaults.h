#pragma once
// The record of the plug-in's first fault. Whichever thread's call faults first (the driver's in
// ModifySamples, the GUI thread's in Init, Config or Quit) claims it; from then on the plug-in
// is switched off and nothing calls it again. No lock: one interlocked claim, then plain writes
// that setting faulted publishes.

#include <windows.h>

#include "Engine.h"

struct PluginFaultRecord {
    volatile LONG claimed;
    volatile LONG faulted;  // 1 once fault holds the first fault: never call the plug-in again
    PluginFault fault;
};

// Any thread. Records the fault if it is the first and switches the plug-in off; answers whether
// it was the first, the one to tell the user about.
bool RecordPluginFault(PluginFaultRecord* record, PluginCall call, DWORD exceptionCode);
