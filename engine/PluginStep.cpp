/*
 * Runs the plug-in on one block between two clock reads, then either reports its fault or counts
 * how long the call took. Notices are posted, not sent, so the block never waits for the window's
 * thread.
 */
#include "PluginStep.h"

#include "CycleClock.h"
#include "EngineState.h"
#include "engine/jail/PluginCalls.h"

bool RunPluginOnBlock(short* block, long frames, int* answer) {
    const unsigned long long start = CycleClockNow();
    PluginFault fault;
    const bool returned =
        GuardedModifySamples(dspModule, block, static_cast<int>(frames),
                             pluginRate.load(std::memory_order_relaxed), answer, &fault);
    const unsigned long long end = CycleClockNow();

    // A faulted call leaves before the count, so it never adds to the slow blocks.
    if (!returned) {
        ReportPluginFault(fault);
        return false;
    }
    // Should the thread have moved to a core whose counter lags, the call counts as quick.
    if (CountPluginCall(&slowBlocks, end > start ? end - start : 0) && noticeWindow != nullptr) {
        PostMessageW(noticeWindow, kEngineSlowPluginMessage,
                     static_cast<WPARAM>(slowBlocks.slowBlocks.load(std::memory_order_relaxed)),
                     0);
    }
    return true;
}

bool ReportPluginFault(const PluginFault& fault) {
    // When two threads fault together, the one that loses the claim stops here and posts nothing.
    if (!RecordPluginFault(&pluginFaults, fault, EngineStreamedMilliseconds())) {
        return false;
    }
    if (noticeWindow != nullptr) {
        PostMessageW(noticeWindow, kEnginePluginFaultMessage, 0, 0);
    }
    return true;
}
