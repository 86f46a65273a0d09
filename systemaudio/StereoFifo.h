#pragma once
// The frames recorded and not yet handed to the host: a ring of interleaved stereo float frames
// between the recording stream and the blocks. Its room is set once, when the buffers are
// created; afterwards nothing allocates. One thread (the stream thread) uses it at a time, so it
// takes no lock.

#include <vector>

class StereoFifo {
public:
    StereoFifo();

    // Thread: host, not while streaming. Real time: no. Makes room for capacity frames and empties
    // the ring.
    void Allocate(long capacity);
    // Thread: stream (or the host's while stopped), for this and the rest. Real time: yes (no
    // lock, no allocation, no system call).
    void Clear();

    long Available() const { return count; }
    long Room() const { return capacity - count; }

    // Appends up to frames interleaved frames; answers how many fitted.
    long Push(const float* interleaved, long frames);
    long PushSilence(long frames);
    // Takes frames (at most Available) into two planar channels.
    void Pop(float* left, float* right, long frames);
    // Forgets the oldest frames (at most Available).
    void Discard(long frames);

private:
    // Push, or with null interleaved frames, silence.
    long Append(const float* interleaved, long frames);

    std::vector<float> ring;  // 2 * capacity samples
    long capacity;
    long head;   // the oldest frame
    long count;
};
