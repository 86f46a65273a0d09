#include "EngineState.h"

EngineState engineState;
short* sampleBlock = nullptr;
winampDSPModule* dspModule = nullptr;
HMODULE pluginLibrary = nullptr;
ASIOCallbacks callbackTable;
BlockRouting blockRouting;

long BlockFrameCapacity(long preferredSize) {
    const long minimumFrames = 1152;
    long twice = preferredSize > 0 ? 2 * preferredSize : 0;
    return twice > minimumFrames ? twice : minimumFrames;
}
