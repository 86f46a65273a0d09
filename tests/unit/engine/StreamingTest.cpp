// The driver's own thread at real-time pacing: every block processed, in order, and nothing
// after ASIOStop has returned; a plug-in that sends messages to its parent window from inside
// its blocks while the engine closes.

#include <doctest/doctest.h>

#include <cstdio>
#include <vector>

#include "engine/Engine.h"
#include "EngineTestRun.h"

namespace {

// What the engine makes of input sample i, through a plug-in that inverts the block or none.
unsigned long ExpectedOutput(const TestDriverConfig& config, int channel, long block, long i,
                             bool inverted) {
    short upper = static_cast<short>(
        static_cast<unsigned long>(InputSample32(config, channel, block, i)) >> 16);
    if (inverted && upper != -32768) {
        upper = static_cast<short>(-upper);
    }
    return static_cast<unsigned long>(static_cast<unsigned short>(upper)) << 16;
}

unsigned long ExpectedHash(const TestDriverConfig& config, int channel, long block,
                           bool inverted = false) {
    unsigned long hash = 2166136261UL;
    for (long i = 0; i < config.preferredSize; ++i) {
        unsigned long sample = ExpectedOutput(config, channel, block, i, inverted);
        for (int b = 0; b < 4; ++b) {
            hash = (hash ^ ((sample >> (8 * b)) & 0xffu)) * 16777619UL;
        }
    }
    return hash;
}

// Ends the test program when the thread that made it has not dismissed it in time: a hang then
// fails the test at once instead of at ctest's timeout.
class HangWatch {
public:
    explicit HangWatch(DWORD milliseconds)
        : done(CreateEventW(nullptr, TRUE, FALSE, nullptr)), limit(milliseconds),
          thread(CreateThread(nullptr, 0, Watch, this, 0, nullptr)) {}
    ~HangWatch() {
        SetEvent(done);
        WaitForSingleObject(thread, INFINITE);
        CloseHandle(thread);
        CloseHandle(done);
    }

private:
    static DWORD WINAPI Watch(void* self) {
        HangWatch* watch = static_cast<HangWatch*>(self);
        if (WaitForSingleObject(watch->done, watch->limit) == WAIT_TIMEOUT) {
            std::fprintf(stderr, "hang: not done within %lu ms\n", watch->limit);
            std::fflush(stderr);
            ExitProcess(3);
        }
        return 0;
    }
    HANDLE done;
    DWORD limit;
    HANDLE thread;
};

}  // namespace

TEST_CASE("a few seconds of real-time streaming: every block in order, none after stop") {
    struct StreamCase {
        long useTimeInfo;
        long frames;
        DWORD milliseconds;
        long stopDuringBlock;  // the driver's stop returns while a block it let begin runs
    };
    const StreamCase cases[] = {{1, 256, 3000, 0}, {0, 128, 1000, 1}};
    for (const StreamCase& c : cases) {
        CAPTURE(c.useTimeInfo);
        TestDriverSession driver;
        TestPluginSession plugin;
        driver.config().useTimeInfo = c.useTimeInfo;
        driver.config().preferredSize = c.frames;
        driver.config().stopDuringBlock = c.stopDuringBlock;
        OpenAndStartEngine();
        Sleep(c.milliseconds);
        EngineClose();
        const long modifiedAtClose = plugin.record().modifyCount;
        const TestDriverRecord& record = driver.record();
        const long blocks = record.blockCount;

        // Pacing: about one block per period (generous bounds: Wine's timers are coarse).
        const long due = static_cast<long>(c.milliseconds * 44.1 / c.frames);
        CHECK(blocks > due / 2);
        CHECK(blocks < due * 2);
        // Every block through the plug-in, in order, but those that began while the close
        // stopped the driver: silent by design, at the very end.
        long silentAtClose = 0;
        const long wrongOutput = WrongBlocksBeforeStop(driver, 0, blocks, &silentAtClose);
        CHECK(modifiedAtClose == blocks - silentAtClose);
        if (c.stopDuringBlock) {
            CHECK(silentAtClose >= 1);
        }
        CHECK(record.blocksAfterStop == 0);
        CHECK(record.guardViolations == 0);
        long wrongHalf = 0, afterStop = 0;
        for (long b = 0; b < blocks && b < kTestMaxBlockRecords; ++b) {
            const TestDriverBlockRecord& block = record.blocks[b];
            wrongHalf += block.bufferIndex != (b & 1) ? 1 : 0;
            afterStop += block.afterStopReturned;
        }
        CHECK(wrongHalf == 0);
        CHECK(wrongOutput == 0);
        CHECK(afterStop == 0);
        // Once stop had returned, the engine asked nothing of the driver but to let go. Stop may
        // return while a block still runs: what that block asks comes after it, on the driver's
        // thread and before the block has completed.
        int stop = driver.FindCall(TD_stop);
        REQUIRE(stop >= 0);
        REQUIRE(blocks > 0);
        for (TestDriverCall call : {TD_outputReady, TD_getSamplePosition}) {
            CAPTURE(static_cast<int>(call));
            for (int i = driver.FindCall(call, stop); i >= 0; i = driver.FindCall(call, i + 1)) {
                CHECK(record.calls[i].threadId == record.blocks[blocks - 1].threadId);
                CHECK(record.calls[i].blocksBefore < blocks);
            }
        }
        Sleep(50);
        CHECK(plugin.record().modifyCount == modifiedAtClose);
    }
}

TEST_CASE("a plug-in that sends to its parent window from its blocks does not hang the close") {
    // As fast as the driver can: a block is nearly always waiting inside SendMessage for this
    // thread when the close comes.
    struct CloseCase {
        long pacing;
        long useTimeInfo;
    };
    const CloseCase cases[] = {
        {TD_AsFastAsPossible, 1}, {TD_AsFastAsPossible, 0}, {TD_RealTime, 1}};
    for (const CloseCase& c : cases) {
        CAPTURE(c.pacing);
        CAPTURE(c.useTimeInfo);
        TestDriverSession driver;
        TestPluginSession plugin;
        driver.config().pacing = c.pacing;
        driver.config().useTimeInfo = c.useTimeInfo;
        driver.config().preferredSize = 64;
        plugin.config().behaviour = TP_Invert;
        plugin.config().askPlaybackFromBlocks = 1;
        OpenAndStartEngine();
        REQUIRE(WaitForBlocks(driver.record(), 40));
        {
            HangWatch watch(20000);
            EngineClose();
        }
        const TestDriverRecord& record = driver.record();
        const long blocks = record.blockCount;
        const long processed = plugin.record().modifyCount;
        CHECK(record.blocksAfterStop == 0);
        CHECK(record.guardViolations == 0);
        CHECK(plugin.record().playbackAsks == processed);
        CHECK(plugin.CountCalls(TP_Quit) == 1);
        // The blocks went through the plug-in up to the stop, and only those that began while
        // the driver was being stopped were silent, at the very end.
        REQUIRE(blocks < kTestMaxBlockRecords);
        std::vector<unsigned char> zeros(static_cast<size_t>(driver.config().preferredSize) * 4);
        const unsigned long silence = TestOutputHash(zeros.data(), static_cast<long>(zeros.size()));
        long inverted = 0, silent = 0, wrong = 0, silentBeforeInverted = 0;
        for (long b = 0; b < blocks; ++b) {
            const TestDriverBlockRecord& block = record.blocks[b];
            bool isInverted = block.outputHash[0] == ExpectedHash(driver.config(), 0, b, true) &&
                              block.outputHash[1] == ExpectedHash(driver.config(), 1, b, true);
            bool isSilent = block.outputHash[0] == silence && block.outputHash[1] == silence;
            if (isInverted) {
                silentBeforeInverted += silent;
                ++inverted;
            } else if (isSilent) {
                ++silent;
            } else {
                ++wrong;
            }
        }
        CHECK(wrong == 0);
        CHECK(inverted == processed);
        CHECK(silentBeforeInverted == 0);
        MESSAGE("blocks " << blocks << ", through the plug-in " << inverted
                          << ", silent during the stop " << silent);
    }
}
