/*
 * Keeps stereo frames in a fixed ring, addressed by the oldest frame's index and a count, so the
 * write position is derived rather than stored. Pushes go through one append routine that takes
 * only what fits, and reads and drops advance the head. The fades rewrite frames already in the
 * ring, except the fade-in, whose progress is kept across pushes until it completes or is reset.
 */
#include "StereoFifo.h"

#include <algorithm>
#include <cmath>

namespace {

// The gain of frame index of a fade-in over length frames: a raised cosine from 0 to 1, whose
// counterpart 1 - gain fades out, so that a signal crossfaded into itself keeps its level.
float FadeInGain(long index, long length) {
    const double kPi = 3.14159265358979323846;
    // The half-frame offset keeps the ends off exact 0 and 1: over 4 frames the gain runs from
    // about 0.04 to 0.96.
    return static_cast<float>(
        0.5 - 0.5 * std::cos(kPi * (static_cast<double>(index) + 0.5) / length));
}

}  // namespace

StereoFifo::StereoFifo() : capacity(0), head(0), count(0), fadeInLength(0), fadeInDone(0) {}

void StereoFifo::Allocate(long frames) {
    ring.assign(static_cast<size_t>(2 * frames), 0.0f);
    capacity = frames;
    Clear();
}

void StereoFifo::Clear() {
    head = 0;
    count = 0;
    fadeInLength = 0;
    fadeInDone = 0;
}

long StereoFifo::Push(const float* interleaved, long frames) { return Append(interleaved, frames); }

long StereoFifo::PushSilence(long frames) { return Append(nullptr, frames); }

long StereoFifo::Append(const float* interleaved, long frames) {
    long accepted = std::min(frames, Room());
    // Before Allocate the capacity is 0, and the remainder would divide by zero.
    long tail = capacity > 0 ? (head + count) % capacity : 0;
    for (long done = 0; done < accepted;) {
        // A push past the ring's end takes two runs: with capacity 8, head 5 and count 2, three
        // frames go to index 7, then 0 and 1.
        long run = std::min(accepted - done, capacity - tail);
        float* target = ring.data() + 2 * tail;
        if (interleaved != nullptr) {
            std::copy(interleaved + 2 * done, interleaved + 2 * (done + run), target);
            for (long i = 0; i < run && fadeInDone < fadeInLength; ++i, ++fadeInDone) {
                float gain = FadeInGain(fadeInDone, fadeInLength);
                target[2 * i] *= gain;
                target[2 * i + 1] *= gain;
            }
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

void StereoFifo::DropCrossfaded(long frames, long fade) {
    frames = std::min(frames, count);
    // The fade can't outlast what follows the gap: with 100 frames held and 90 dropped, a fade of
    // 32 becomes 10.
    fade = std::max(0L, std::min(fade, count - frames));
    for (long i = 0; i < fade; ++i) {
        float gain = FadeInGain(i, fade);
        const float* before = Frame(i);
        float* after = Frame(frames + i);
        after[0] = before[0] + (after[0] - before[0]) * gain;
        after[1] = before[1] + (after[1] - before[1]) * gain;
    }
    Discard(frames);
}

long StereoFifo::PushFadingFrom(float left, float right, long frames) {
    // Claims the room first, so the fade spans only the frames that fitted and still ends near
    // silence.
    long accepted = PushSilence(frames);
    for (long i = 0; i < accepted; ++i) {
        float gain = 1.0f - FadeInGain(i, accepted);
        float* frame = Frame(count - accepted + i);
        frame[0] = left * gain;
        frame[1] = right * gain;
    }
    return accepted;
}

void StereoFifo::FadeOutNewest(long fade) {
    fade = std::min(fade, count);
    for (long i = 0; i < fade; ++i) {
        float gain = 1.0f - FadeInGain(i, fade);
        float* frame = Frame(count - fade + i);
        frame[0] *= gain;
        frame[1] *= gain;
    }
}

void StereoFifo::FadeInNext(long fade) {
    // Replaces a fade-in still under way; zero or less cancels it.
    fadeInLength = std::max(0L, fade);
    fadeInDone = 0;
}
