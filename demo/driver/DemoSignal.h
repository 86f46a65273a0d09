#pragma once
// What the demo driver plays into its first two inputs: the test signal, or a WAV file, frame by
// frame (the driver runs at the file's rate; nothing is resampled).
// A mono file feeds both inputs; of a file with more channels, the first two are used.
// Runs on the driver's thread once streaming; Open allocates everything Fill needs.

#include <string>
#include <vector>

#include "demo/wav/WavReader.h"

class DemoSignal {
public:
    DemoSignal();

    // The test signal: 440 Hz left, 660 Hz right, peaks at -12 dBFS.
    void OpenTestSignal(double sampleRate);
    // Answers false with a reason when the file cannot be read.
    bool OpenFile(const std::wstring& path, bool loop, size_t maxFrames, std::string* error);

    // The frames of the open file; 0 for the test signal.
    uint64_t FileFrames() const { return fromFile ? reader.FrameCount() : 0; }
    // The open file's rate, in hertz; 0 for the test signal.
    long FileRate() const { return fromFile ? reader.Format().sampleRate : 0; }

    // Thread: stream. Real time: yes (no lock, no allocation, no system call).
    // Writes the next frames of each channel, as floats in [-1, 1], frames <= maxFrames. Answers
    // how many came from the signal; the rest, past the end of a file played once, are silence.
    size_t Fill(float* left, float* right, size_t frames);

private:
    size_t FillFromFile(float* left, float* right, size_t frames);

    bool fromFile;
    bool loop;
    double phaseStep[2];
    double phase[2];
    WavReader reader;
    std::vector<float> interleaved;
};
