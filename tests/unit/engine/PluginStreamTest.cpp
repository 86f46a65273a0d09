// The plug-in's own stream reaches the outputs: whatever frame count ModifySamples answers, the
// outputs carry the frames it gave, in order, each once, held back while fewer than a block's
// worth wait, and with the oldest dropped beyond two blocks' worth of delay.

#include <doctest/doctest.h>

#include <climits>
#include <string>
#include <vector>

#include "engine/BlockProcessing.h"
#include "engine/Engine.h"
#include "engine/EngineState.h"
#include "EngineTestRun.h"
#include "asio/HeldBackMessage.h"
#include "tests/support/StreamCheck.h"

namespace {

const long kFrames = 64;
const long kBlocks = 100;
// What an output sample holds before the engine writes it: its lower half shows if it stays.
const unsigned long kUnwritten = 0x00005a5aUL;

unsigned long Swapped(unsigned long value) {
    return (value >> 24) | ((value >> 8) & 0xff00UL) | ((value << 8) & 0xff0000UL) |
           (value << 24);
}

struct StreamRun {
    explicit StreamRun(long frames)
        : check(frames), dropped(-1), droppedAfterClose(-1), callsAsGiven(true) {}
    StreamCheck check;
    long long dropped;            // as the engine counted them while streaming
    long long droppedAfterClose;  // the same count, read after EngineClose
    bool callsAsGiven;  // every ModifySamples call got the block: n frames, 16 bits, 2, 44100
    // What the engine told a driver that asked after each block which of its frames were held
    // back: 'S' the whole block, '.' none, '?' anything else or no answer.
    std::string held;
};

// A pattern of blocks as the engine should tell the held-back frames: every silent block was
// held back, and no other.
std::string HeldPattern(const std::string& pattern) {
    std::string held = pattern;
    for (char& block : held) {
        block = block == 'S' ? 'S' : '.';
    }
    return held;
}

// Opens the engine over the test driver without starting it and delivers the blocks from this
// thread, halves taking turns, following the outputs after each block. With msbOutputs the
// outputs are Int32MSB, which has no one-pass writer: the block reaches them through the
// planar rows.
void RunBlocks(TestDriverSession& driver, TestPluginSession& plugin, bool msbOutputs,
               StreamRun* run) {
    driver.config().preferredSize = kFrames;
    if (msbOutputs) {
        driver.config().outputTypes[0] = ASIOSTInt32MSB;
        driver.config().outputTypes[1] = ASIOSTInt32MSB;
    }
    EngineOpen(TestPluginSession::PluginDirectory().c_str(), TestOwnerWindow());
    const EngineState& engineState = callbackEngine->engineState;
    REQUIRE(engineState.preferredSize == kFrames);
    REQUIRE(engineState.outputBufferCount >= 2);
    for (long block = 0; block < kBlocks; ++block) {
        const int half = block & 1;
        unsigned long* outputs[2];
        for (int c = 0; c < 2; ++c) {
            outputs[c] = static_cast<unsigned long*>(
                engineState.bufferInfos[engineState.inputBufferCount + c].buffers[half]);
            for (long i = 0; i < kFrames; ++i) {
                outputs[c][i] = kUnwritten;
            }
        }
        OnBufferSwitchTimeInfo(nullptr, half, ASIOTrue);
        long held = -1;
        const long answer = OnDriverMessage(kAsioHeldBackFrames, 0, &held, nullptr);
        run->held += answer != 1 ? '?' : held == kFrames ? 'S' : held == 0 ? '.' : '?';
        std::vector<unsigned long> lsb[2];
        for (int c = 0; c < 2; ++c) {
            lsb[c].assign(outputs[c], outputs[c] + kFrames);
            for (unsigned long& sample : lsb[c]) {
                sample = msbOutputs ? Swapped(sample) : sample;
            }
        }
        run->check.AddBlock(lsb[0].data(), lsb[1].data(), plugin.record().streamFrames);
    }
    run->dropped = EngineGetDroppedFrames();
    for (int i = plugin.FindCall(TP_ModifySamples); i >= 0;
         i = plugin.FindCall(TP_ModifySamples, i + 1)) {
        const TestPluginCallRecord& call = plugin.record().calls[i];
        run->callsAsGiven = run->callsAsGiven && call.samples == callbackEngine->sampleBlock &&
                            call.numsamples == kFrames && call.bps == 16 && call.nch == 2 &&
                            call.srate == 44100;
    }
    EngineClose();
    run->droppedAfterClose = EngineGetDroppedFrames();
}

}  // namespace

TEST_CASE("the outputs carry the frames the plug-in gives, whatever count it answers") {
    // Answers for 64-frame blocks. Silence in whole blocks only while fewer than 64 frames wait;
    // drops of the oldest only beyond 128 waiting behind the block played.
    struct AnswerCase {
        const char* name;
        long zeroBlocks, partialBlocks, partialAnswer;
        std::vector<long> cycle;  // empty: the frame count
        std::string lead;         // the pattern of blocks (see StreamCheck), then ...
        std::string repeat;       // ... this over and over
        long long dropped;
        long long mostWaiting;    // frames given but not yet played, at most, after any block
    };
    const long n = kFrames;
    const AnswerCase cases[] = {
        // The block itself, at once: no frame waits.
        {"answers n", 0, 0, 0, {}, "", ".", 0, 0},
        // Silence, then the stream from its first frame on: delayed by exactly 5 blocks.
        {"0 for 5 blocks, then n", 5, 0, 0, {}, "SSSSS", ".", 0, 0},
        // 37 frames a block wait until there are 64; then 57 stay behind for good.
        {"0 for 3, 37 for 5, then n", 3, 5, 37, {}, "SSSS.S.S", ".", 0, 57},
        {"0 throughout", 0, 0, 0, {0}, "", "S", 0, 0},
        {"1 throughout", 0, 0, 0, {1}, "", std::string(n - 1, 'S') + ".", 0, n - 1},
        // Each block short by one: what is left behind shrinks until a block is silent.
        {"n - 1 throughout", 0, 0, 0, {n - 1}, "", "S" + std::string(n - 1, '.'), 0, n - 1},
        // A stretcher at twice the speed gives half real time: every other block.
        {"n/2 throughout", 0, 0, 0, {n / 2}, "", "S.", 0, n / 2},
        {"2n and 0 by turns", 0, 0, 0, {2 * n, 0}, "", ".", 0, n},
        {"0 and 2n by turns", 0, 0, 0, {0, 2 * n}, "S", ".", 0, n},
        // A tempo changer near 1x: uneven pieces that add up to real time play on unbroken.
        {"3n/2, n/2, 2n, 0, n over and over", 0, 0, 0, {3 * n / 2, n / 2, 2 * n, 0, n}, "",
         ".", 0, n},
        // At half speed the plug-in gives twice real time: from the third block on, the 64
        // oldest of the waiting frames go before each block, and 128 stay behind it.
        {"2n throughout", 0, 0, 0, {2 * n}, "..", "D", (kBlocks - 2) * n, 2 * n},
        // Negative: nothing given. Above 2n: the 2n the block has room for.
        {"-1 throughout", 0, 0, 0, {-1}, "", "S", 0, 0},
        {"n and -5 by turns", 0, 0, 0, {n, -5}, "", ".S", 0, 0},
        {"INT_MIN throughout", 0, 0, 0, {INT_MIN}, "", "S", 0, 0},
        {"100000 throughout", 0, 0, 0, {100000}, "..", "D", (kBlocks - 2) * n, 2 * n},
        {"INT_MAX throughout", 0, 0, 0, {INT_MAX}, "..", "D", (kBlocks - 2) * n, 2 * n},
    };
    for (bool msbOutputs : {false, true}) {
        CAPTURE(msbOutputs);
        for (const AnswerCase& c : cases) {
            CAPTURE(std::string(c.name));
            TestDriverSession driver;
            TestPluginSession plugin;
            plugin.GiveNumberedStream(c.zeroBlocks, c.partialBlocks, c.partialAnswer, c.cycle);
            StreamRun run(kFrames);
            RunBlocks(driver, plugin, msbOutputs, &run);
            const StreamCheck& check = run.check;
            CHECK(check.Pattern() == RepeatPattern(c.lead, c.repeat, kBlocks));
            CHECK(run.held == HeldPattern(check.Pattern()));
            CHECK(check.foreignFrames == 0);
            CHECK(check.outOfOrderFrames == 0);
            CHECK(check.mixedBlocks == 0);
            CHECK(check.skipsInsideBlocks == 0);
            CHECK(check.silentWhileReady == 0);
            CHECK(check.skippedFrames == c.dropped);
            CHECK(run.dropped == c.dropped);
            CHECK(run.droppedAfterClose == c.dropped);
            CHECK(check.mostWaiting == c.mostWaiting);
            CHECK(run.callsAsGiven);
            CHECK(plugin.record().modifyCount == kBlocks);
        }
    }
}
