#pragma once
// What a recording of the sound bus says about the program's live audio path. The recording holds
// four 16-bit channels on one clock: 0 and 1 are what the program records (the signal played into
// the bus), 2 and 3 what it plays back. The output is cut into windows of 100 ms; a window is
// bit-exact when the same frames stand, unchanged, somewhere earlier in the input, and that
// distance is the window's latency. A change of latency between windows is a glitch: frames
// were lost or silence was inserted on the way.

#include <cstdint>
#include <string>
#include <vector>

struct RecordingFigures {
    long windows;        // output windows from the first bit-exact one to the last
    long exactWindows;   // of those, bit-exact
    long latencyChanges; // between consecutive bit-exact windows
    double minLatencyMs, medianLatencyMs, p95LatencyMs, maxLatencyMs;  // over the bit-exact windows
    double correlation;  // of output and input over the same stretch, each window at its latency
    double exactSeconds; // the stretch's length
    double firstExactSeconds;  // where it begins, from the start of the recording
};

class RecordingAnalysis {
public:
    static const long kRate = 44100;
    static const long kWindowFrames = kRate / 10;

    // samples: interleaved frames of four channels. Latencies are searched up to maxLatencyMs.
    RecordingAnalysis(const std::vector<int16_t>& samples, double maxLatencyMs);

    RecordingFigures Analyse() const;

private:
    // The latency in frames at which the output window at frame start is bit-exact, or -1.
    long ExactLatency(long start) const;
    bool Matches(long outputFrame, long inputFrame, long frames) const;
    double Correlation(const std::vector<long>& latencies, long first, long last) const;

    const std::vector<int16_t>& samples;
    long frames;
    long maxLatency;
};

// Reads a raw recording of four 16-bit little-endian channels. Answers false when it cannot.
bool ReadRecording(const std::wstring& path, std::vector<int16_t>* samples);
