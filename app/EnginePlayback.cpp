/*
 * Forwards both playback questions to the engine, keeping no state itself.
 */
#include "EnginePlayback.h"

#include "engine/Engine.h"

bool EnginePlayback::IsPlaying() const {
    return EngineIsStreaming();
}

long long EnginePlayback::PlayedMilliseconds() const {
    return EngineStreamedMilliseconds();
}
