#pragma once

#include "Object.h"

// A timer that a top-level window routes WM_TIMER to by its timer identifier, found through
// PlatformUtil::FindTimer.
class Timer : public Object {
public:
    virtual void OnTimerTick() {}
};
