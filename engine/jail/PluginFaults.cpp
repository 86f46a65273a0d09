#include "PluginFaults.h"

void ClearPluginFaults(PluginFaultRecord* record) {
    record->claimed.store(0, std::memory_order_relaxed);
    record->faulted.store(0, std::memory_order_relaxed);
    record->fault = PluginFault();
}

bool RecordPluginFault(PluginFaultRecord* record, const PluginFault& fault,
                       long long streamedMilliseconds) {
    int unclaimed = 0;
    if (!record->claimed.compare_exchange_strong(unclaimed, 1, std::memory_order_acq_rel)) {
        return false;
    }
    record->fault = fault;
    record->fault.streamedMilliseconds = streamedMilliseconds;
    record->faulted.store(1, std::memory_order_release);
    return true;
}
