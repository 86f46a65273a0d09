// The Windows side of the live-audio test and benchmark (tests/live/live-run.sh):
//   live_analysis signal FILE SECONDS
//       writes the test signal: 16-bit stereo noise at 44100 Hz, -12 dBFS peak, raw
//   live_analysis check RECORDING MAX_LATENCY_MS MIN_EXACT_PERCENT MIN_SECONDS
//       prints the figures of a bus recording and exits 1 unless the output came out for at least
//       MIN_SECONDS, at least MIN_EXACT_PERCENT of its windows are bit-exact, its latency never
//       exceeds MAX_LATENCY_MS and it correlates with the input
//   live_analysis figures RECORDING
//       prints the figures only (the benchmark)
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cwchar>
#include <string>
#include <vector>

#include "RecordingAnalysis.h"

namespace {

// The output must follow the input this closely over the whole stretch.
const double kMinCorrelation = 0.9;

int WriteSignal(const wchar_t* path, double seconds) {
    long frames = static_cast<long>(seconds * RecordingAnalysis::kRate);
    std::vector<int16_t> samples(static_cast<size_t>(2 * frames));
    uint32_t state = 0x2545F491u;
    for (int16_t& sample : samples) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        sample = static_cast<int16_t>(static_cast<int32_t>(state % 16384u) - 8192);
    }
    HANDLE file = CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        std::fwprintf(stderr, L"live_analysis: cannot write %ls\n", path);
        return 1;
    }
    DWORD bytes = static_cast<DWORD>(samples.size() * sizeof(int16_t)), written = 0;
    bool done = WriteFile(file, samples.data(), bytes, &written, nullptr) && written == bytes;
    CloseHandle(file);
    return done ? 0 : 1;
}

bool Analyse(const wchar_t* path, double maxLatencyMs, RecordingFigures* figures) {
    std::vector<int16_t> samples;
    if (!ReadRecording(path, &samples)) {
        std::fwprintf(stderr, L"live_analysis: cannot read %ls\n", path);
        return false;
    }
    *figures = RecordingAnalysis(samples, maxLatencyMs).Analyse();
    std::printf("recording: %.1f s; output followed the input for %.1f s, from %.1f s on\n",
                static_cast<double>(samples.size() / 4) / RecordingAnalysis::kRate,
                figures->exactSeconds, figures->firstExactSeconds);
    if (figures->exactWindows == 0) {
        std::printf("no bit-exact 100 ms window: the input did not come out unchanged\n");
        return true;
    }
    std::printf("bit-exact 100 ms windows: %ld of %ld (%.1f %%); latency changes (glitches): %ld\n",
                figures->exactWindows, figures->windows,
                100.0 * figures->exactWindows / figures->windows, figures->latencyChanges);
    std::printf("end-to-end latency: median %.1f ms, p95 %.1f ms, min %.1f ms, max %.1f ms\n",
                figures->medianLatencyMs, figures->p95LatencyMs, figures->minLatencyMs,
                figures->maxLatencyMs);
    std::printf("correlation of output and input: %.4f\n", figures->correlation);
    return true;
}

int Check(const wchar_t* path, double maxLatencyMs, double minExactPercent, double minSeconds) {
    RecordingFigures figures;
    // Latencies are searched beyond the bound, so that one too long is seen, not missed.
    if (!Analyse(path, 2 * maxLatencyMs, &figures)) {
        return 1;
    }
    bool passed = true;
    if (figures.exactSeconds < minSeconds) {
        std::printf("FAILED: the output followed the input for less than %.1f s\n", minSeconds);
        passed = false;
    }
    if (figures.windows > 0 && 100.0 * figures.exactWindows / figures.windows < minExactPercent) {
        std::printf("FAILED: fewer than %.0f %% of the windows are bit-exact\n", minExactPercent);
        passed = false;
    }
    if (figures.exactWindows > 0 && figures.maxLatencyMs > maxLatencyMs) {
        std::printf("FAILED: the latency exceeded %.0f ms\n", maxLatencyMs);
        passed = false;
    }
    if (figures.correlation < kMinCorrelation) {
        std::printf("FAILED: the output correlates with the input by less than %.2f\n",
                    kMinCorrelation);
        passed = false;
    }
    return passed ? 0 : 1;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    std::wstring action = argc > 1 ? argv[1] : L"";
    if (action == L"signal" && argc == 4) {
        return WriteSignal(argv[2], _wtof(argv[3]));
    }
    if (action == L"check" && argc == 6) {
        return Check(argv[2], _wtof(argv[3]), _wtof(argv[4]), _wtof(argv[5]));
    }
    if (action == L"figures" && argc == 3) {
        RecordingFigures figures;
        return Analyse(argv[2], 1000.0, &figures) && figures.exactWindows > 0 ? 0 : 1;
    }
    std::fwprintf(stderr, L"usage: live_analysis signal FILE SECONDS\n"
                          L"       live_analysis check RECORDING MAX_LATENCY_MS MIN_EXACT_PERCENT "
                          L"MIN_SECONDS\n"
                          L"       live_analysis figures RECORDING\n");
    return 2;
}
