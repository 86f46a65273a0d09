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
    // Forgets frames (at most Available) after the oldest fade ones, which crossfade into the
    // frames that follow the gap (over fewer when fewer follow it): the frames on either side
    // meet without a cut.
    void DropCrossfaded(long frames, long fade);
    // Appends frames frames that fade from the frame (left, right) out to silence: the frame
    // played last goes on without a step.
    long PushFadingFrom(float left, float right, long frames);
    // The newest fade frames (at most Available) fade out to silence.
    void FadeOutNewest(long fade);
    // The next fade frames pushed fade in from silence; silence pushed meanwhile does not count.
    void FadeInNext(long fade);

private:
    // Push, or with null interleaved frames, silence.
    long Append(const float* interleaved, long frames);
    // The first sample of the frame at index from the oldest.
    float* Frame(long index) { return ring.data() + 2 * ((head + index) % capacity); }

    std::vector<float> ring;  // 2 * capacity samples
    long capacity;
    long head;   // the oldest frame
    long count;
    long fadeInLength;  // of the fade-in under way, in frames
    long fadeInDone;    // frames of it pushed so far
};
