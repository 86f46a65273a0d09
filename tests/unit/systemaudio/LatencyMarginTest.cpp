// The driver's latency margin with hysteresis (LatencyMargin): wider at each dry run, back down
// after a calm stretch, and a calm stretch that grows when a step back was one too many.
#include <doctest/doctest.h>

#include "systemaudio/LatencyMargin.h"

namespace {

const double kRate = 44100.0;
const long kBlock = 441;

// Plays blocks for seconds; answers how many times the target shrank meanwhile.
long Play(LatencyMargin& depth, double seconds) {
    long steps = 0;
    for (long played = 0; played < static_cast<long>(seconds * kRate); played += kBlock) {
        steps += depth.Played(kBlock) ? 1 : 0;
    }
    return steps;
}

}  // namespace

TEST_CASE("latency margin: wider at each dry run, up to its limit") {
    LatencyMargin depth;
    depth.Configure(661, 220, 1321, kRate);
    CHECK(depth.Target() == 661);
    CHECK(depth.RanDry());
    CHECK(depth.Target() == 881);
    CHECK(depth.RanDry());
    CHECK(depth.RanDry());
    CHECK(depth.Target() == 1321);
    CHECK_FALSE(depth.RanDry());
    CHECK(depth.Target() == 1321);
    CHECK(depth.Raised() == 3);
}

TEST_CASE("latency margin: after a calm stretch one step back at a time, down to the start") {
    LatencyMargin depth;
    depth.Configure(661, 220, 1321, kRate);
    depth.RanDry();
    depth.RanDry();
    CHECK(Play(depth, 14.0) == 0);
    CHECK(depth.Target() == 1101);
    CHECK(Play(depth, 1.0) == 1);
    CHECK(depth.Target() == 881);
    CHECK(Play(depth, 15.0) == 1);
    CHECK(depth.Target() == 661);
    CHECK(Play(depth, 60.0) == 0);
    CHECK(depth.Target() == 661);
    CHECK(depth.Lowered() == 2);
}

TEST_CASE("latency margin: a step back followed by a dry run makes the calm stretch longer") {
    struct Case {
        int rounds;
        double calmSeconds;
    };
    const Case cases[] = {{0, 15.0}, {1, 30.0}, {2, 60.0}, {3, 120.0}, {5, 120.0}};
    for (const Case& c : cases) {
        CAPTURE(c.rounds);
        LatencyMargin depth;
        depth.Configure(661, 220, 1321, kRate);
        depth.RanDry();
        for (int round = 0; round < c.rounds; ++round) {
            // The step back comes after the calm stretch, and playback runs dry soon after.
            while (!depth.Played(kBlock)) {
            }
            Play(depth, 1.0);
            depth.RanDry();
        }
        CHECK(depth.CalmSeconds() == doctest::Approx(c.calmSeconds));
    }
    // A dry run long after a step back that held does not count against it.
    LatencyMargin depth;
    depth.Configure(661, 220, 1321, kRate);
    depth.RanDry();
    Play(depth, 16.0);
    Play(depth, 20.0);
    depth.RanDry();
    CHECK(depth.CalmSeconds() == doctest::Approx(15.0));
}
