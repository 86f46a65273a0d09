/*
 * Keeps running totals for a render. Each block goes through Feed, then Awaiting, which judges the
 * block just fed, then Take with the host's answer.
 */
#include "RenderCount.h"

RenderCount::RenderCount(long long limit)
    : tailLimit(limit), fed(0), taken(0), tail(0), inputEnded(false), lastHadInput(false),
      told(false) {}

void RenderCount::Feed(size_t signal, size_t blockFrames) {
    lastHadInput = !inputEnded && signal > 0;
    if (!inputEnded) {
        fed += static_cast<long long>(signal);
    }
    if (inputEnded || signal < blockFrames) {
        inputEnded = true;
        // A block of 512 with 200 input frames adds 312; later blocks add all 512.
        tail += static_cast<long long>(blockFrames - (lastHadInput ? signal : 0));
    }
}

bool RenderCount::Awaiting() const {
    if (!inputEnded || lastHadInput) {
        return true;
    }
    return told && taken < fed && tail <= tailLimit;
}

void RenderCount::Take(long held, size_t blockFrames, size_t* first, size_t* count) {
    size_t silent = 0;
    if (held >= 0) {
        told = true;
        silent = static_cast<size_t>(held) < blockFrames ? static_cast<size_t>(held) : blockFrames;
    }
    const long long wanted = fed - taken;
    const long long room = static_cast<long long>(blockFrames - silent);
    // With 200 frames owed and 400 of 512 held, room is 112: those are taken and 88 stay owed.
    const long long chosen = wanted < room ? wanted : room;
    *first = silent;
    *count = static_cast<size_t>(chosen > 0 ? chosen : 0);
    taken += static_cast<long long>(*count);
}
