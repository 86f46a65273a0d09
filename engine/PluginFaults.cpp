/*
 * Lets only the first claimant write the fault, and sets faulted after its fields are in place.
 */
#include "PluginFaults.h"

bool RecordPluginFault(PluginFaultRecord* record, PluginCall call, DWORD exceptionCode) {
    if (InterlockedCompareExchange(&record->claimed, 1, 0) != 0) {
        return false;
    }
    record->fault.call = call;
    record->fault.exceptionCode = exceptionCode;
    InterlockedExchange(&record->faulted, 1);
    return true;
}
