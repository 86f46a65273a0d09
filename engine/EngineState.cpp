#include "EngineState.h"

#include <climits>

#include "Engine.h"

EngineState engineState;
short* sampleBlock = nullptr;
winampDSPModule* dspModule = nullptr;
HMODULE pluginLibrary = nullptr;
ASIOCallbacks callbackTable;
BlockRouting blockRouting;
OutputFifo outputFifo;
PluginGate pluginGate;
std::atomic<long long> streamedTime(0);
std::atomic<int> pluginRate(0);
ResetRequest resetRequest;
PluginFaultRecord pluginFaults;
SlowBlockCounter slowBlocks;
PluginFpuState blockFpuState;
PluginFpuState windowFpuState;
HWND noticeWindow = nullptr;

bool ReportPluginFault(const PluginFault& fault) {
    if (!RecordPluginFault(&pluginFaults, fault, EngineStreamedMilliseconds())) {
        return false;
    }
    if (noticeWindow != nullptr) {
        PostMessageW(noticeWindow, kEnginePluginFaultMessage, 0, 0);
    }
    return true;
}

long BlockFrameCapacity(long preferredSize) {
    const long minimumFrames = 1152;
    if (preferredSize > LONG_MAX / 2) {
        return LONG_MAX;
    }
    long twice = preferredSize > 0 ? 2 * preferredSize : 0;
    return twice > minimumFrames ? twice : minimumFrames;
}
