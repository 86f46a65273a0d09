/*
 * Supplies stereo float blocks from either two sine generators or a WAV file. One of the open
 * methods picks the source and prepares its state; Fill then continues from where the previous
 * block ended.
 */
#include "DemoSignal.h"

#include <cmath>

namespace {

const double kTwoPi = 6.283185307179586;
const double kTestAmplitude = 0.25118864315095801;  // -12 dBFS

}  // namespace

DemoSignal::DemoSignal() : fromFile(false), loop(true), phaseStep{0, 0}, phase{0, 0} {}

void DemoSignal::OpenTestSignal(double sampleRate) {
    reader.Close();
    fromFile = false;
    // The angle each sample advances: 440 Hz at 44100 Hz is about 0.0627 radians, or some 100
    // samples per cycle.
    phaseStep[0] = kTwoPi * 440.0 / sampleRate;
    phaseStep[1] = kTwoPi * 660.0 / sampleRate;
    phase[0] = phase[1] = 0;
}

bool DemoSignal::OpenFile(const std::wstring& path, bool loopFile, size_t maxFrames,
                          std::string* error) {
    if (!reader.Open(path.c_str())) {
        *error = "cannot play the input file: " + reader.Error();
        return false;
    }
    fromFile = true;
    loop = loopFile;
    // Sized for the largest block, so FillFromFile can read without allocating; Fill must not be
    // asked for more than maxFrames.
    interleaved.assign(maxFrames * reader.Format().channels, 0.0f);
    reader.ReserveFrames(maxFrames);
    return true;
}

size_t DemoSignal::Fill(float* left, float* right, size_t frames) {
    if (fromFile) {
        return FillFromFile(left, right, frames);
    }
    for (size_t i = 0; i < frames; ++i) {
        left[i] = static_cast<float>(kTestAmplitude * std::sin(phase[0]));
        right[i] = static_cast<float>(kTestAmplitude * std::sin(phase[1]));
        phase[0] += phaseStep[0];
        phase[1] += phaseStep[1];
    }
    // Kept small so the sine stays exact over hours.
    phase[0] = std::fmod(phase[0], kTwoPi);
    phase[1] = std::fmod(phase[1], kTwoPi);
    return frames;
}

size_t DemoSignal::FillFromFile(float* left, float* right, size_t frames) {
    int channels = reader.Format().channels;
    size_t done = 0;
    bool rewound = false;
    // One block may span the file's end: a looping file of 300 frames fills 512 with 300, rewinds,
    // then reads 212 more.
    while (done < frames) {
        size_t got = reader.Read(interleaved.data(), frames - done);
        for (size_t i = 0; i < got; ++i) {
            left[done + i] = interleaved[i * channels];
            right[done + i] = interleaved[i * channels + (channels > 1 ? 1 : 0)];
        }
        done += got;
        if (done < frames) {
            // At the end: start again, unless the file is empty or should play once.
            if (!loop || (got == 0 && rewound) || !reader.Rewind()) {
                break;
            }
            rewound = got == 0;
        }
    }
    for (size_t i = done; i < frames; ++i) {
        left[i] = right[i] = 0.0f;
    }
    return done;
}
