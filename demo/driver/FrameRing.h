#pragma once
// A queue of interleaved 16-bit stereo frames between one producer thread and one consumer
// thread, with no lock and no system call: each side owns one position and publishes it with a
// release store. The storage is allocated once, by the constructor.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

class FrameRing {
public:
    // capacityFrames is rounded up to a power of two.
    explicit FrameRing(size_t capacityFrames);

    size_t Capacity() const { return mask + 1; }

    // Thread: the producer. Real time: yes (no lock, no allocation, no system call).
    // Room for this many frames, and copies count <= Free() frames in.
    size_t Free() const;
    void Write(const int16_t* frames, size_t count);

    // Thread: the consumer. Real time: yes (no lock, no allocation, no system call).
    // Frames waiting, the longest run of them that lies in one piece (at most Available()), and
    // releases count frames of that run once they have been used.
    size_t Available() const;
    const int16_t* Peek(size_t* count) const;
    void Consume(size_t count);

private:
    std::vector<int16_t> samples;  // two per frame
    size_t mask;
    // Frames written and read since the start; they wrap around together, and the difference
    // never exceeds the capacity.
    std::atomic<size_t> written;
    std::atomic<size_t> read;
};
