// The recorded frames' way to the blocks across two clocks (ClockBridge: the FIFO, the control
// loop and the resampler), on a synthetic clock.
#include <doctest/doctest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "tests/unit/systemaudio/DriftSimulation.h"
#include "systemaudio/SincResampler.h"

TEST_CASE("the resampler keeps a 1 kHz tone clean at a fixed skew of 200 ppm") {
    const double rate = 44100.0, ratio = 1.0 + 200e-6;
    const long block = 441, blocks = 200;
    SincResampler resampler;
    resampler.Allocate(block);
    std::vector<float> output(static_cast<size_t>(block * blocks)), other(output.size());
    long long made = 0;
    for (long b = 0; b < blocks; ++b) {
        long wanted = resampler.InputWanted(block, ratio);
        float* left = nullptr;
        float* right = nullptr;
        resampler.AppendSpace(wanted, &left, &right);
        for (long i = 0; i < wanted; ++i, ++made) {
            left[i] = static_cast<float>(0.5 * std::sin(2.0 * 3.14159265358979323846 * 1000.0 *
                                                        static_cast<double>(made) / rate));
            right[i] = left[i];
        }
        resampler.Appended(wanted);
        resampler.Produce(output.data() + b * block, other.data() + b * block, block, ratio);
        CHECK(resampler.Lookahead() >= SincResampler::kHalfTaps - 1.0);
    }
    // A second of it, past the start.
    double thdN = ThdNDb(output.data() + 4 * block, 44100, 1000.0 * ratio / rate);
    std::printf("resampler alone, 200 ppm: THD+N %.1f dB\n", thdN);
    CHECK(thdN < -90.0);
    CHECK(output == other);
}

TEST_CASE("recording and playback on two clocks: the whole transient of the ratio, and its end") {
    struct Case {
        const char* what;
        double skewPpm;
        double jitterMs;
        double seconds;  // the last 30 of them judged: the loop has settled by then
    };
    // The level is 7.5 ms off before the loop takes over: 40 s at 200 ppm, 150 s at 50 ppm. It
    // comes back with the ratio at most twice the skew from 1: in 52 s at 200 ppm, 175 s at 50.
    const Case cases[] = {
        {"recording 200 ppm fast", 200.0, 0.0, 150.0},
        {"recording 200 ppm slow", -200.0, 0.0, 150.0},
        {"recording 200 ppm fast, packets up to 1 ms late at random", 200.0, 1.0, 150.0},
        {"recording 200 ppm slow, packets up to 1 ms late at random", -200.0, 1.0, 150.0},
        {"recording 50 ppm fast, packets up to 0.5 ms late at random", 50.0, 0.5, 400.0},
        {"recording 50 ppm fast, packets up to 2 ms late at random", 50.0, 2.0, 400.0},
    };
    for (const Case& c : cases) {
        CAPTURE(c.what);
        DriftRun run;
        run.skewPpm = c.skewPpm;
        run.jitterMs = c.jitterMs;
        run.seconds = c.seconds;
        run.judgeFromSeconds = c.seconds - 30.0;
        DriftRunFigures figures = run.Run();
        std::printf("%s: THD+N %.1f dB, ratio %.6f (%.6f to %.6f), level %+.1f frames; "
                    "transient: peak %.1f ppm, following from %.1f s, settled at %.1f s\n",
                    c.what, figures.worstThdNDb, figures.meanRatio, figures.lowestRatio,
                    figures.highestRatio, figures.levelErrorFrames, figures.peakDeviationPpm,
                    figures.engagedAtSeconds, figures.settledAtSeconds);
        // The whole transient, from the first block: the ratio leaves 1 only towards the skew,
        // never by more than twice the skew (the slope it was found by may be a little off), and
        // settles within 60 s of the loop taking over at 200 ppm.
        CHECK(figures.engagedAtSeconds > 0.0);
        CHECK(figures.peakDeviationPpm <= 2.0 * std::fabs(c.skewPpm) * 1.01);
        if (c.skewPpm > 0.0) {
            CHECK(figures.lowestRatio == 1.0);
        } else {
            CHECK(figures.highestRatio == 1.0);
        }
        CHECK(figures.settledAtSeconds > figures.engagedAtSeconds);
        if (std::fabs(c.skewPpm) >= 200.0) {
            CHECK(figures.peakDeviationPpm <= 2.0 * std::fabs(c.skewPpm));
            CHECK(figures.settledAtSeconds - figures.engagedAtSeconds <= 60.0);
        } else {
            CHECK(figures.settledAtSeconds - figures.engagedAtSeconds <= 200.0);
        }
        // The loop found the skew, follows it within a few ppm, and the tone stays clean.
        CHECK(std::fabs((figures.meanRatio - 1.0) * 1e6 - c.skewPpm) < 5.0);
        CHECK(figures.highestRatio <= 1.005);
        CHECK(figures.lowestRatio >= 0.995);
        CHECK(figures.worstThdNDb < -90.0);
        // No frame dropped or inserted: the FIFO never ran short, no jump was corrected.
        CHECK(figures.shortBlocks == 0);
        CHECK(figures.jumps == 0);
        CHECK(std::fabs(figures.levelErrorFrames) < 40.0);
    }
}

TEST_CASE("a jump while the ratio follows its course: the course gives way, the ratio in bounds") {
    // Playback stalls for 100 ms 20 s after the loop took over at 200 ppm: the frames are
    // dropped at once, the level is at its target, and what the course still meant to bring back
    // is moot. The ratio comes down to the skew, never past 1 nor twice the skew from it.
    const double skews[] = {200.0, -200.0};
    for (double skew : skews) {
        CAPTURE(skew);
        DriftRun run;
        run.skewPpm = skew;
        run.seconds = 150.0;
        run.judgeFromSeconds = 120.0;
        run.stallAtSeconds = 60.0;
        run.stallMs = 100.0;
        DriftRunFigures figures = run.Run();
        std::printf("a jump during the course at %+.0f ppm: peak %.1f ppm, settled at %.1f s\n",
                    skew, figures.peakDeviationPpm, figures.settledAtSeconds);
        CHECK(figures.jumps == 1);
        CHECK(figures.peakDeviationPpm <= 2.0 * std::fabs(skew));
        CHECK((skew > 0.0 ? figures.lowestRatio : figures.highestRatio) == 1.0);
        CHECK(figures.settledAtSeconds > 0.0);
        CHECK(figures.settledAtSeconds < 120.0);
        CHECK(std::fabs(figures.levelErrorFrames) < 40.0);
    }
}

TEST_CASE("on one clock the ratio stays exactly 1 and the frames come out unchanged") {
    const double jitters[] = {0.0, 3.0};
    for (double jitter : jitters) {
        CAPTURE(jitter);
        DriftRun run;
        run.skewPpm = 0.0;
        run.seconds = 60.0;
        run.judgeFromSeconds = 5.0;
        run.jitterMs = jitter;
        DriftRunFigures figures = run.Run();
        CHECK(figures.ratioAlwaysOne);
        CHECK(figures.bitExact);
        CHECK(figures.shortBlocks == 0);
        CHECK(figures.jumps == 0);
    }
}

TEST_CASE("on one clock a level that moved once and stays is no drift, and becomes the target") {
    // A short playback stall: the FIFO holds 4 ms more from then on, out of the dead band but
    // short of a jump. The ratio stays 1 and no frame is taken out; once the level has settled
    // there, it is the level the loop keeps.
    const double seconds[] = {12.0, 60.0};
    for (double length : seconds) {
        CAPTURE(length);
        DriftRun run;
        run.skewPpm = 0.0;
        run.seconds = length;
        run.judgeFromSeconds = 1.0;
        run.stallAtSeconds = 5.0;
        run.stallMs = 4.0;
        DriftRunFigures figures = run.Run();
        CHECK(figures.ratioAlwaysOne);
        CHECK(figures.jumps == 0);
        if (length < 30.0) {
            CHECK(figures.levelErrorFrames > 100.0);  // moved, and not settled yet
        } else {
            CHECK(std::fabs(figures.levelErrorFrames) < 40.0);
        }
    }
}

TEST_CASE("on one clock a level that steps and wanders by up to a packet is no drift") {
    const double everySeconds[] = {0.5, 2.0};
    for (double every : everySeconds) {
        CAPTURE(every);
        DriftRun run;
        run.skewPpm = 0.0;
        run.seconds = 120.0;
        run.judgeFromSeconds = 5.0;
        run.wanderMs = 10.0;
        run.wanderEverySeconds = every;
        DriftRunFigures figures = run.Run();
        CHECK(figures.ratioAlwaysOne);
        CHECK(figures.bitExact);
        CHECK(figures.jumps == 0);
    }
}

// The largest step from one sample to the next that a 5 ms crossfade between two stretches of
// the tone may add to the tone's own: a cut steps by up to twice the amplitude, 14 times as much.
const double kLargestStepShare = 1.1;
// A tone whose phase differs at every packet's and block's edge, and on either side of a cut.
const double kUnevenToneHz = 1013.0;

TEST_CASE("a jump is made up for at once, not as drift, and crossfaded: no cut") {
    struct Case {
        const char* what;
        double stallMs;  // playback stalls: the FIFO holds that much more, which is dropped
        double lossMs;   // the recording loses that much: silence, faded out and in
        long jumps;
    };
    const Case cases[] = {
        {"playback stalls for 30.3 ms", 30.3, 0.0, 1},
        {"playback stalls for 100.7 ms", 100.7, 0.0, 1},
        {"the recording loses 30 ms", 0.0, 30.0, 0},
    };
    // A level a packet lower after the loss is no jump, and becomes the target 30 s on.
    for (const Case& c : cases) {
        CAPTURE(c.what);
        DriftRun run;
        run.skewPpm = 0.0;
        run.seconds = c.lossMs > 0.0 ? 60.0 : 30.0;
        run.judgeFromSeconds = 20.0;
        run.stallAtSeconds = 10.0;
        run.stallMs = c.stallMs;
        run.lossAtSeconds = 10.0;
        run.lossMs = c.lossMs;
        run.toneHz = kUnevenToneHz;
        DriftRunFigures figures = run.Run();
        std::printf("%s: largest step %.4f, the tone's own %.4f\n", c.what, figures.largestStep,
                    figures.toneStep);
        CHECK(figures.jumps == c.jumps);
        CHECK(figures.ratioAlwaysOne);
        CHECK(std::fabs(figures.levelErrorFrames) < 40.0);
        CHECK(figures.largestStep <= kLargestStepShare * figures.toneStep);
    }
}

TEST_CASE("the latency margin's step back is a glide of the ratio, about a second for 5 ms") {
    struct Case {
        const char* what;
        double skewPpm;
        double glideAtSeconds;
        double seconds;
    };
    const Case cases[] = {
        {"one clock", 0.0, 10.0, 20.0},
        {"one clock, packets up to 3 ms late", 0.0, 10.0, 20.0},
        {"recording 200 ppm fast, the loop following", 200.0, 120.0, 150.0},
    };
    for (const Case& c : cases) {
        CAPTURE(c.what);
        DriftRun run;
        run.skewPpm = c.skewPpm;
        run.jitterMs = std::strstr(c.what, "late") != nullptr ? 3.0 : 0.0;
        run.seconds = c.seconds;
        run.judgeFromSeconds = c.glideAtSeconds + 2.0;
        run.toneHz = kUnevenToneHz;
        run.marginFrames = 441;  // a packet more in hand than needed, from an underrun
        run.glideAtSeconds = c.glideAtSeconds;
        run.glideFrames = 220;
        DriftRunFigures figures = run.Run();
        std::printf("margin step back, %s: ratio up to %.6f, back at %.2f s (from %.0f s), "
                    "largest step %.4f (the tone's own %.4f)\n",
                    c.what, figures.highestRatio, figures.settledAtSeconds, c.glideAtSeconds,
                    figures.largestStep, figures.toneStep);
        // Resampled a little faster for a second or so, never cut, and never short of frames.
        CHECK(figures.highestRatio <= 1.0 + c.skewPpm * 1e-6 + 0.0046);
        CHECK(figures.highestRatio >= 1.004);
        CHECK(figures.largestStep <= kLargestStepShare * figures.toneStep);
        CHECK(figures.jumps == 0);
        CHECK(figures.shortBlocks == 0);
        CHECK(std::fabs(figures.levelErrorFrames) < 40.0);
        if (c.skewPpm == 0.0) {
            // Took out exactly 220 frames, in about a second, and passes them bit for bit again.
            CHECK(figures.settledAtSeconds > c.glideAtSeconds + 0.8);
            CHECK(figures.settledAtSeconds < c.glideAtSeconds + 1.5);
            CHECK(figures.bitExactAfterGlide);
        } else {
            CHECK(figures.worstThdNDb < -90.0);
        }
    }
}
