#pragma once
// The record of the plug-in's first fault. Whichever thread's call faults first (the driver's in
// ModifySamples, the GUI thread's in Init, Config or Quit) claims it; from then on the plug-in
// is switched off and nothing calls it again. No lock: one atomic claim, then plain writes of
// the fault, which the release store of faulted publishes to whoever loads it set.

#include <atomic>

#include "engine/Engine.h"

struct PluginFaultRecord {
    std::atomic<int> claimed;
    std::atomic<int> faulted;  // 1 once fault holds the first fault: never call the plug-in again
    PluginFault fault;
};

// Thread: GUI, while no other thread can reach the record (EngineOpen). Real time: no. No fault.
void ClearPluginFaults(PluginFaultRecord* record);

// Thread: any. Real time: yes (no lock, no allocation, no system call). Records the fault if it
// is the first and switches the plug-in off; answers whether it was the first, the one to tell
// the user about. The fault's streamedMilliseconds is the audio streamed when the call faulted,
// as given.
bool RecordPluginFault(PluginFaultRecord* record, const PluginFault& fault,
                       long long streamedMilliseconds);

// Thread: any. Real time: yes. Whether a fault has been recorded.
inline bool PluginHasFaulted(const PluginFaultRecord* record) {
    return record->faulted.load(std::memory_order_acquire) != 0;
}
