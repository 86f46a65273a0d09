#include "PluginStep.h"

#include "CycleClock.h"
#include "EngineState.h"
#include "PluginCalls.h"

bool RunPluginOnBlock(short* block, long frames, int* answer) {
    const unsigned long long start = CycleClockNow();
    DWORD exceptionCode = 0;
    const bool returned =
        GuardedModifySamples(dspModule, block, static_cast<int>(frames),
                             pluginRate.load(std::memory_order_relaxed), answer, &exceptionCode);
    const unsigned long long end = CycleClockNow();

    if (!returned) {
        if (RecordPluginFault(&pluginFaults, PluginCallModifySamples, exceptionCode,
                              EngineStreamedMilliseconds()) &&
            noticeWindow != nullptr) {
            PostMessageW(noticeWindow, kEnginePluginFaultMessage, 0, 0);
        }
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
