/*
 * Measures how far the program's output lags its input in a four-channel recording. Analyse passes
 * each whole window to ExactLatency, which tries lags from zero upwards with Matches; the
 * resulting list, with -1 for windows without a match, yields the latency figures and steers
 * Correlation. ReadRecording fills a sample vector from a raw file. The analysis keeps only a
 * reference to its vector, which must outlive it.
 */
#include "RecordingAnalysis.h"

#include <windows.h>

#include <algorithm>
#include <cmath>

namespace {

const long kChannels = 4;
// Frames compared to find a window's candidate latency before the whole window is checked.
const long kProbeFrames = 16;

}  // namespace

RecordingAnalysis::RecordingAnalysis(const std::vector<int16_t>& samples, double maxLatencyMs)
    : samples(samples), frames(static_cast<long>(samples.size() / kChannels)),
      maxLatency(static_cast<long>(maxLatencyMs * kRate / 1000.0)) {}

bool RecordingAnalysis::Matches(long outputFrame, long inputFrame, long count) const {
    // There is no bounds check here: callers must keep both ranges inside the recording.
    const int16_t* output = samples.data() + outputFrame * kChannels + 2;
    const int16_t* input = samples.data() + inputFrame * kChannels;
    for (long i = 0; i < count * kChannels; i += kChannels) {
        if (output[i] != input[i] || output[i + 1] != input[i + 1]) {
            return false;
        }
    }
    return true;
}

long RecordingAnalysis::ExactLatency(long start) const {
    // Silence matches everywhere: probe from the window's first sounding frame.
    long probe = start;
    // A frame counts as sounding only when both output channels are nonzero. Stopping kProbeFrames
    // early keeps the probe inside the window.
    while (probe < start + kWindowFrames - kProbeFrames &&
           (samples[probe * kChannels + 2] == 0 || samples[probe * kChannels + 3] == 0)) {
        ++probe;
    }
    if (probe >= start + kWindowFrames - kProbeFrames) {
        return -1;
    }
    // The bound by start keeps the input from reaching before frame 0, so the first window can
    // only match at 0. The probe rejects a wrong latency cheaply, and the whole window then
    // confirms a candidate. A repeating signal gives its smallest match.
    for (long latency = 0; latency <= maxLatency && latency <= start; ++latency) {
        if (Matches(probe, probe - latency, kProbeFrames) &&
            Matches(start, start - latency, kWindowFrames)) {
            return latency;
        }
    }
    return -1;
}

double RecordingAnalysis::Correlation(const std::vector<long>& latencies, long first,
                                      long last) const {
    // Each window at the latency of the last bit-exact window before it: a glitch shifts the
    // latency, and the windows after it follow the input at the new one.
    double product = 0.0, outputPower = 0.0, inputPower = 0.0;
    // The window at first must be bit-exact, as Analyse ensures, or this would begin at -1.
    long latency = latencies[first];
    for (long w = first; w <= last; ++w) {
        if (latencies[w] >= 0) {
            latency = latencies[w];
        }
        for (long frame = w * kWindowFrames; frame < (w + 1) * kWindowFrames; ++frame) {
            for (long c = 0; c < 2; ++c) {
                double output = samples[frame * kChannels + 2 + c];
                double input = samples[(frame - latency) * kChannels + c];
                product += output * input;
                outputPower += output * output;
                inputPower += input * input;
            }
        }
    }
    if (outputPower == 0.0 || inputPower == 0.0) {
        return 0.0;
    }
    return product / std::sqrt(outputPower * inputPower);
}

RecordingFigures RecordingAnalysis::Analyse() const {
    RecordingFigures figures = {};
    std::vector<long> latencies;  // per window, -1 where not bit-exact
    for (long start = 0; start + kWindowFrames <= frames; start += kWindowFrames) {
        latencies.push_back(ExactLatency(start));
    }
    long first = -1, last = -1;
    for (long w = 0; w < static_cast<long>(latencies.size()); ++w) {
        if (latencies[w] >= 0) {
            if (first < 0) {
                first = w;
            }
            last = w;
        }
    }
    // Without a bit-exact window the figures stay zero; past this point the list sorted below has
    // at least one entry.
    if (first < 0) {
        return figures;
    }
    std::vector<long> exact;
    long previous = -1;
    for (long w = first; w <= last; ++w) {
        ++figures.windows;
        if (latencies[w] < 0) {
            continue;
        }
        ++figures.exactWindows;
        // Windows that are not exact leave previous alone: latencies of 441, -1 and 882 count as
        // one change.
        if (previous >= 0 && latencies[w] != previous) {
            ++figures.latencyChanges;
        }
        previous = latencies[w];
        exact.push_back(latencies[w]);
    }
    std::sort(exact.begin(), exact.end());
    long median = exact[exact.size() / 2];
    figures.minLatencyMs = exact.front() * 1000.0 / kRate;
    figures.medianLatencyMs = median * 1000.0 / kRate;
    // The index rounds down: with 20 exact windows it is 19 * 95 / 100 = 18, the second largest.
    figures.p95LatencyMs = exact[(exact.size() - 1) * 95 / 100] * 1000.0 / kRate;
    figures.maxLatencyMs = exact.back() * 1000.0 / kRate;
    figures.correlation = Correlation(latencies, first, last);
    figures.exactSeconds = figures.windows * 0.1;
    figures.firstExactSeconds = first * 0.1;
    return figures;
}

bool ReadRecording(const std::wstring& path, std::vector<int16_t>* samples) {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return false;
    }
    LARGE_INTEGER size;
    bool read = GetFileSizeEx(file, &size) != 0;
    if (read) {
        // A frame takes 8 bytes and an incomplete last one is dropped: 20 bytes give 2 frames. An
        // empty file succeeds with no samples, while a short read fails after the vector has been
        // resized.
        long long frames = size.QuadPart / (kChannels * 2);
        samples->assign(static_cast<size_t>(frames * kChannels), 0);
        DWORD bytes = 0;
        DWORD wanted = static_cast<DWORD>(frames * kChannels * 2);
        read = wanted == 0 || (ReadFile(file, samples->data(), wanted, &bytes, nullptr) != 0 &&
                               bytes == wanted);
    }
    CloseHandle(file);
    return read;
}
