#include "PluginStep.h"

#include "EngineState.h"
#include "PluginCalls.h"

bool RunPluginOnBlock(short* block, long frames, int* answer) {
    LARGE_INTEGER start, end;
    QueryPerformanceCounter(&start);
    DWORD exceptionCode = 0;
    const bool returned =
        GuardedModifySamples(dspModule, block, static_cast<int>(frames),
                             pluginRate.load(std::memory_order_relaxed), answer, &exceptionCode);
    QueryPerformanceCounter(&end);

    if (!returned) {
        if (RecordPluginFault(&pluginFaults, PluginCallModifySamples, exceptionCode) &&
            noticeWindow != nullptr) {
            PostMessageW(noticeWindow, kEnginePluginFaultMessage, 0, 0);
        }
        return false;
    }
    if (CountPluginCall(&slowBlocks, end.QuadPart - start.QuadPart) && noticeWindow != nullptr) {
        PostMessageW(noticeWindow, kEngineSlowPluginMessage,
                     static_cast<WPARAM>(slowBlocks.slowBlocks), 0);
    }
    return true;
}
