// The system-audio driver's way across two clocks (ClockBridge) on the synthetic clock of its unit
// tests: the whole transient of the resampling ratio when the recording runs 200 ppm off (its
// peak deviation from 1, when the loop takes over and when the ratio has settled), the same at
// 50 ppm, and the latency margin's step back (how long its glide takes, the largest step from
// one sample to the next against the tone's own). Figures, not checks: the tests check them.
#include <cmath>
#include <cstdio>

#include "tests/unit/systemaudio/DriftSimulation.h"

namespace {

struct Skew {
    double ppm;
    double jitterMs;
    double seconds;
};

}  // namespace

int main() {
    const Skew skews[] = {
        {200.0, 0.0, 150.0}, {-200.0, 0.0, 150.0}, {200.0, 1.0, 150.0},
        {-200.0, 1.0, 150.0}, {50.0, 0.5, 400.0},
    };
    std::printf("drift_bench: the ratio's transient (settled: within %.0f ppm of the skew for "
                "good; times from the start of playback)\n",
                kSettledPpm);
    std::printf("%8s %7s %12s %10s %10s %10s %10s %9s\n", "skew", "jitter", "peak", "x skew",
                "following", "settled", "settling", "THD+N");
    const DriftRunFigures* first = nullptr;
    DriftRunFigures figures[sizeof(skews) / sizeof(skews[0])];
    for (size_t i = 0; i < sizeof(skews) / sizeof(skews[0]); ++i) {
        DriftRun run;
        run.skewPpm = skews[i].ppm;
        run.jitterMs = skews[i].jitterMs;
        run.seconds = skews[i].seconds;
        run.judgeFromSeconds = skews[i].seconds - 30.0;
        figures[i] = run.Run();
        const DriftRunFigures& f = figures[i];
        std::printf("%+6.0f ppm %4.1f ms %8.1f ppm %9.2fx %8.1f s %8.1f s %8.1f s %6.1f dB\n",
                    skews[i].ppm, skews[i].jitterMs, f.peakDeviationPpm,
                    f.peakDeviationPpm / std::fabs(skews[i].ppm), f.engagedAtSeconds,
                    f.settledAtSeconds, f.settledAtSeconds - f.engagedAtSeconds, f.worstThdNDb);
        if (first == nullptr) {
            first = &figures[i];
        }
    }
    std::printf("drift_bench: the ratio at +200 ppm, every 5 s (ppm from 1):");
    for (size_t s = 0; s < first->ratioEachSecond.size(); s += 5) {
        std::printf("%s%zu s %.0f", s % 50 == 0 ? "\n  " : ", ", s,
                    (first->ratioEachSecond[s] - 1.0) * 1e6);
    }
    std::printf("\n");

    DriftRun step;
    step.skewPpm = 0.0;
    step.seconds = 20.0;
    step.judgeFromSeconds = 12.0;
    step.toneHz = 1013.0;
    step.marginFrames = 441;
    step.glideAtSeconds = 10.0;
    step.glideFrames = 220;
    DriftRunFigures glide = step.Run();
    std::printf("drift_bench: the margin's step back of 220 frames (5 ms) on one clock: ratio up "
                "to %.4f, over %.2f s; largest sample step %.4f, the tone's own %.4f; bit-exact "
                "after: %s\n",
                glide.highestRatio, glide.settledAtSeconds - step.glideAtSeconds,
                glide.largestStep, glide.toneStep, glide.bitExactAfterGlide ? "yes" : "no");
    return 0;
}
