/*
 * Passes stereo frames through a circular buffer. The two positions only count up, and masking one
 * gives its index, which stays right across integer wrap-around because the capacity is a power of
 * two. The producer checks Free before Write; the consumer uses what Peek returns before Consume
 * hands that space back.
 */
#include "FrameRing.h"

#include <cstring>

namespace {

size_t PowerOfTwoAtLeast(size_t value) {
    size_t power = 1;
    while (power < value) {
        power <<= 1;
    }
    return power;
}

}  // namespace

FrameRing::FrameRing(size_t capacityFrames)
    : samples(2 * PowerOfTwoAtLeast(capacityFrames)),
      mask(PowerOfTwoAtLeast(capacityFrames) - 1), written(0), read(0) {}

size_t FrameRing::Free() const {
    // The acquire pairs with the release in Consume: the consumer has finished with the frames
    // counted as free.
    return Capacity() - (written.load(std::memory_order_relaxed) -
                         read.load(std::memory_order_acquire));
}

void FrameRing::Write(const int16_t* frames, size_t count) {
    size_t position = written.load(std::memory_order_relaxed);
    size_t start = position & mask;
    // With capacity 8, start 6 and count 5, two frames go to the end and three to the front.
    size_t first = count < Capacity() - start ? count : Capacity() - start;
    std::memcpy(&samples[2 * start], frames, first * 2 * sizeof(int16_t));
    std::memcpy(&samples[0], frames + 2 * first, (count - first) * 2 * sizeof(int16_t));
    written.store(position + count, std::memory_order_release);
}

size_t FrameRing::Available() const {
    return written.load(std::memory_order_acquire) - read.load(std::memory_order_relaxed);
}

const int16_t* FrameRing::Peek(size_t* count) const {
    size_t position = read.load(std::memory_order_relaxed);
    size_t start = position & mask;
    size_t available = Available();
    *count = available < Capacity() - start ? available : Capacity() - start;
    return &samples[2 * start];
}

void FrameRing::Consume(size_t count) {
    read.store(read.load(std::memory_order_relaxed) + count, std::memory_order_release);
}
