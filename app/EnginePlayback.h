#pragma once

#include "PlaybackStatus.h"

// Playback as the engine streams it: playing while the driver streams, and the audio its blocks
// have carried since the engine started it. GUI thread, between EngineOpen and EngineClose, and
// after EngineClose (not playing).
class EnginePlayback : public PlaybackStatus {
public:
    bool IsPlaying() const override;
    long long PlayedMilliseconds() const override;
};
