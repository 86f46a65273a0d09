#include "OutputFifo.h"

#include <cstring>

namespace {

// The waiting run moves back to the start of the storage only when the new frames would not
// fit behind it.
void Append(OutputFifo* fifo, const short* block, long given) {
    if (fifo->start + fifo->count + given > fifo->capacity) {
        std::memmove(fifo->samples, fifo->samples + 2 * fifo->start,
                     4 * static_cast<size_t>(fifo->count));
        fifo->start = 0;
    }
    std::memcpy(fifo->samples + 2 * (fifo->start + fifo->count), block,
                4 * static_cast<size_t>(given));
    fifo->count += given;
}

// Before the outputs take their block, at most three blocks' worth may wait, so that two are
// left behind it; the oldest go first.
void DropBeyondBound(OutputFifo* fifo, long frames) {
    const long excess = fifo->count - 3 * frames;
    if (excess > 0) {
        fifo->start += excess;
        fifo->count -= excess;
        fifo->droppedFrames.store(fifo->droppedFrames.load(std::memory_order_relaxed) + excess,
                                  std::memory_order_relaxed);
    }
}

}  // namespace

long long FifoFrameCapacity(long blockCapacity) {
    return blockCapacity > 0 ? 4LL * blockCapacity : 0;
}

void FifoAttach(OutputFifo* fifo, short* samples, long capacity) {
    fifo->samples = samples;
    fifo->capacity = samples != nullptr ? capacity : 0;
    fifo->start = 0;
    fifo->count = 0;
    fifo->heldFrames.store(0, std::memory_order_relaxed);
}

const short* FifoPass(OutputFifo* fifo, short* block, long given, long frames) {
    if (fifo->count == 0 && given == frames) {
        fifo->heldFrames.store(0, std::memory_order_relaxed);
        return block;
    }
    Append(fifo, block, given);
    DropBeyondBound(fifo, frames);
    if (fifo->count < frames) {
        std::memset(block, 0, 4 * static_cast<size_t>(frames));
        fifo->heldFrames.store(frames, std::memory_order_relaxed);
        return block;
    }
    fifo->heldFrames.store(0, std::memory_order_relaxed);
    const short* taken = fifo->samples + 2 * fifo->start;
    fifo->start += frames;
    fifo->count -= frames;
    if (fifo->count == 0) {
        fifo->start = 0;
    }
    return taken;
}

void FifoBypass(OutputFifo* fifo) { fifo->heldFrames.store(0, std::memory_order_relaxed); }
