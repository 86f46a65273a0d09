// The driver's own thread at real-time pacing: every block processed, in order, and nothing
// after ASIOStop has returned.

#include <doctest/doctest.h>

#include "Engine.h"
#include "EngineTestRun.h"

namespace {

unsigned long ExpectedHash(const TestDriverConfig& config, int channel, long block) {
    unsigned long hash = 2166136261UL;
    for (long i = 0; i < config.preferredSize; ++i) {
        unsigned long sample = static_cast<unsigned long>(
            Truncated16(InputSample32(config, channel, block, i)));
        for (int b = 0; b < 4; ++b) {
            hash = (hash ^ ((sample >> (8 * b)) & 0xffu)) * 16777619UL;
        }
    }
    return hash;
}

}  // namespace

TEST_CASE("a few seconds of real-time streaming: every block in order, none after stop") {
    struct StreamCase {
        long useTimeInfo;
        long frames;
        DWORD milliseconds;
    };
    const StreamCase cases[] = {{1, 256, 3000}, {0, 128, 1000}};
    for (const StreamCase& c : cases) {
        CAPTURE(c.useTimeInfo);
        TestDriverSession driver;
        TestPluginSession plugin;
        driver.config().useTimeInfo = c.useTimeInfo;
        driver.config().preferredSize = c.frames;
        EngineOpen(TestPluginSession::PluginDirectory().c_str(), TestOwnerWindow());
        EngineStart();
        Sleep(c.milliseconds);
        EngineClose();
        const long modifiedAtClose = plugin.record().modifyCount;
        const TestDriverRecord& record = driver.record();
        const long blocks = record.blockCount;

        // Pacing: about one block per period (generous bounds: Wine's timers are coarse).
        const long due = static_cast<long>(c.milliseconds * 44.1 / c.frames);
        CHECK(blocks > due / 2);
        CHECK(blocks < due * 2);
        CHECK(modifiedAtClose == blocks);
        CHECK(record.blocksAfterStop == 0);
        CHECK(record.guardViolations == 0);
        long wrongHalf = 0, wrongOutput = 0, afterStop = 0;
        for (long b = 0; b < blocks && b < kTestMaxBlockRecords; ++b) {
            const TestDriverBlockRecord& block = record.blocks[b];
            wrongHalf += block.bufferIndex != (b & 1) ? 1 : 0;
            afterStop += block.afterStopReturned;
            wrongOutput += block.outputHash[0] != ExpectedHash(driver.config(), 0, b) ? 1 : 0;
            wrongOutput += block.outputHash[1] != ExpectedHash(driver.config(), 1, b) ? 1 : 0;
        }
        CHECK(wrongHalf == 0);
        CHECK(wrongOutput == 0);
        CHECK(afterStop == 0);
        // Once stop had returned, the engine asked nothing of the driver but to let go.
        int stop = driver.FindCall(TD_stop);
        REQUIRE(stop >= 0);
        CHECK(driver.FindCall(TD_outputReady, stop) == -1);
        CHECK(driver.FindCall(TD_getSamplePosition, stop) == -1);
        Sleep(50);
        CHECK(plugin.record().modifyCount == modifiedAtClose);
    }
}
