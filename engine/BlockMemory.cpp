#include "BlockMemory.h"

#include <climits>
#include <cstdint>
#include <cstdlib>

#include "EngineState.h"

namespace {

const long long kBytesPerFrame = 4;  // two 16-bit samples

// Sizes are worked out in 64 bits, so that a driver's absurd block size fails the allocation
// rather than wrapping round to a small one.
bool FitsAddressSpace(long long frames) {
    return frames >= 0 && frames <= static_cast<long long>(SIZE_MAX / kBytesPerFrame);
}

}  // namespace

bool AllocateBlockMemory(Engine& engine, long preferredSize) {
    const long blockFrames = BlockFrameCapacity(preferredSize);
    const long long fifoFrames = FifoFrameCapacity(blockFrames);
    engine.sampleBlock = nullptr;
    FifoAttach(&engine.outputFifo, nullptr, 0);
    if (!FitsAddressSpace(blockFrames) || !FitsAddressSpace(fifoFrames) || fifoFrames > LONG_MAX) {
        return false;
    }
    short* block =
        static_cast<short*>(std::malloc(static_cast<size_t>(blockFrames * kBytesPerFrame)));
    short* fifo =
        static_cast<short*>(std::malloc(static_cast<size_t>(fifoFrames * kBytesPerFrame)));
    if (block == nullptr || fifo == nullptr) {
        std::free(block);
        std::free(fifo);
        return false;
    }
    engine.sampleBlock = block;
    FifoAttach(&engine.outputFifo, fifo, static_cast<long>(fifoFrames));
    return true;
}

void FreeBlockMemory(Engine& engine) {
    std::free(engine.sampleBlock);
    engine.sampleBlock = nullptr;
    short* fifo = engine.outputFifo.samples;
    FifoAttach(&engine.outputFifo, nullptr, 0);
    std::free(fifo);
}
