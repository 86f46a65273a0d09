/*
 * Head and count, in frames, describe the ring: writes land behind the queued frames, reads and
 * discards advance head. Samples sit at twice the frame index, left first. Requests beyond the
 * room or the queued frames are cut short, so nothing is overwritten.
 */
#include "StereoFifo.h"

#include <algorithm>

StereoFifo::StereoFifo() : capacity(0), head(0), count(0) {}

void StereoFifo::Allocate(long frames) {
    ring.assign(static_cast<size_t>(2 * frames), 0.0f);
    capacity = frames;
    Clear();
}

void StereoFifo::Clear() {
    head = 0;
    count = 0;
}

long StereoFifo::Push(const float* interleaved, long frames) { return Append(interleaved, frames); }

long StereoFifo::PushSilence(long frames) { return Append(nullptr, frames); }

long StereoFifo::Append(const float* interleaved, long frames) {
    long accepted = std::min(frames, Room());
    // The check avoids a modulo by zero before Allocate. With capacity 8, head 6 and count 1, tail
    // is 7: pushing 3 frames writes one there, then two from index 0.
    long tail = capacity > 0 ? (head + count) % capacity : 0;
    for (long done = 0; done < accepted;) {
        long run = std::min(accepted - done, capacity - tail);
        float* target = ring.data() + 2 * tail;
        if (interleaved != nullptr) {
            std::copy(interleaved + 2 * done, interleaved + 2 * (done + run), target);
        } else {
            std::fill(target, target + 2 * run, 0.0f);
        }
        done += run;
        tail = 0;
    }
    count += accepted;
    return accepted;
}

void StereoFifo::Pop(float* left, float* right, long frames) {
    // When fewer frames are queued than asked for, the rest of left and right stays untouched.
    frames = std::min(frames, count);
    for (long done = 0; done < frames;) {
        long run = std::min(frames - done, capacity - head);
        const float* source = ring.data() + 2 * head;
        for (long i = 0; i < run; ++i) {
            left[done + i] = source[2 * i];
            right[done + i] = source[2 * i + 1];
        }
        done += run;
        head = (head + run) % capacity;
    }
    count -= frames;
}

void StereoFifo::Discard(long frames) {
    frames = std::min(frames, count);
    if (frames > 0) {
        head = (head + frames) % capacity;
        count -= frames;
    }
}
