/*
 * Switches the plug-in off at its first fault, posting one notice, and sizes the block with spare
 * room.
 */
#include "EngineState.h"

#include <climits>

Engine* callbackEngine = nullptr;

bool ReportPluginFault(Engine& engine, const PluginFault& fault) {
    if (!RecordPluginFault(&engine.pluginFaults, fault, StreamedMilliseconds(engine))) {
        return false;
    }
    if (engine.noticeWindow != nullptr) {
        PostMessageW(engine.noticeWindow, kEnginePluginFaultMessage, 0, 0);
    }
    return true;
}

long BlockFrameCapacity(long preferredSize) {
    const long minimumFrames = 1152;
    // Checked before doubling, since signed overflow is undefined.
    if (preferredSize > LONG_MAX / 2) {
        return LONG_MAX;
    }
    long twice = preferredSize > 0 ? 2 * preferredSize : 0;
    // 256 frames give 1152, 1024 give 2048; zero or below gives 1152.
    return twice > minimumFrames ? twice : minimumFrames;
}
