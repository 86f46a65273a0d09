// The engine over the test driver: the per-block time the driver measures around its callback
// while streaming at real-time pacing, the time from a driver's reset request to the first block
// after the reset, and a soak of one hour of audio at 64 frames delivered as fast as the driver
// can, every output block checked against its input.

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "engine/BlockProcessing.h"
#include "engine/Engine.h"
#include "engine/EngineState.h"
#include "tests/unit/engine/EngineTestRun.h"

namespace {

double Percentile(std::vector<double> values, int percent) {
    std::sort(values.begin(), values.end());
    return values[(values.size() - 1) * percent / 100];
}

// Rounds of reset requests while the driver streams in real time, each to a size other than the
// one before: the time from the first request of a round to the beginning of the first block
// after the reset, as the driver measures it. The window's thread handles the request the way
// the program's message loop does.
void ResetFigures(long fromOwnThread, long rounds) {
    TestDriverSession driver;
    TestPluginSession plugin;
    driver.config().resetFromOwnThread = fromOwnThread;
    EngineOpen(TestPluginSession::PluginDirectory().c_str(), TestOwnerWindow());
    EngineStart();
    std::vector<double> times;
    for (long round = 0; round < rounds; ++round) {
        driver.config().sizeAfterReset = round % 2 == 0 ? 256 : 512;
        driver.config().resetAtBlock = driver.record().blockCount + 4;
        const DWORD start = GetTickCount();
        while (driver.record().resetRounds <= round && GetTickCount() - start < 10000) {
            PumpMessages(1);
        }
        if (driver.record().resetRounds <= round) {
            std::printf("reset: round %ld had no block after 10 s\n", round);
            break;
        }
        times.push_back(driver.record().resetToBlockMicroseconds);
    }
    EngineClose();
    if (times.empty()) {
        return;
    }
    std::printf("reset, %s: %zu rounds, request to first block after it: median %.0f us, "
                "p90 %.0f us, max %.0f us; resets %ld, guard violations %ld\n",
                fromOwnThread ? "requests from the driver's own thread while blocks flow"
                              : "driver silent after its request",
                times.size(), Percentile(times, 50), Percentile(times, 90),
                Percentile(times, 100), EngineGetDriverStatus().resets,
                driver.record().guardViolations);
}

void RealTimeFigures(long frames, DWORD milliseconds) {
    TestDriverSession driver;
    TestPluginSession plugin;
    driver.config().preferredSize = frames;
    EngineOpen(TestPluginSession::PluginDirectory().c_str(), TestOwnerWindow());
    EngineStart();
    Sleep(milliseconds);
    EngineClose();
    const TestDriverRecord& record = driver.record();
    long delivered = record.blockCount;
    long blocks = delivered < kTestMaxBlockRecords ? delivered : kTestMaxBlockRecords;
    std::vector<double> times;
    for (long b = 1; b < blocks; ++b) {  // the first block pays for cold caches
        times.push_back(record.blocks[b].microseconds);
    }
    std::sort(times.begin(), times.end());
    double sum = 0;
    for (double t : times) {
        sum += t;
    }
    double period = frames / 44100.0 * 1e6;
    double mean = sum / times.size();
    std::printf("real-time, %4ld frames, %5ld blocks: callback mean %.2f us (%.3f%% of the %.0f us "
                "period), median %.2f, p99 %.2f, max %.2f us\n",
                frames, blocks, mean, 100.0 * mean / period, period, times[times.size() / 2],
                times[times.size() * 99 / 100], times.back());
}

// Counts of the soak, written on the driver's thread only.
long soakWritten = 0;
long soakMismatched = 0;

// Wraps the engine's callback: after the engine has written the block, compares both outputs
// with the inputs of the same half, sample by sample.
ASIOTime* __cdecl CheckedBlock(ASIOTime* time, long half, ASIOBool direct) {
    ASIOTime* answer = OnBufferSwitchTimeInfo(time, half, direct);
    const EngineState& engineState = callbackEngine->engineState;
    const long frames = engineState.preferredSize;
    bool same = true;
    for (int channel = 0; channel < 2; ++channel) {
        const long* in = static_cast<const long*>(engineState.bufferInfos[channel].buffers[half]);
        const long* out = static_cast<const long*>(
            engineState.bufferInfos[engineState.inputBufferCount + channel].buffers[half]);
        for (long i = 0; i < frames; ++i) {
            same = same && out[i] == static_cast<long>(static_cast<unsigned long>(in[i]) &
                                                       0xffff0000UL);
        }
    }
    ++(same ? soakWritten : soakMismatched);
    return answer;
}

void Soak() {
    const long frames = 64;
    const long blocks = static_cast<long>((3600.0 * 44100.0 + frames - 1) / frames);
    TestDriverSession driver;
    TestPluginSession plugin;
    driver.config().preferredSize = frames;
    driver.config().pacing = TD_AsFastAsPossible;
    driver.config().blockCount = blocks;
    driver.config().outputReadyResult = ASE_NotPresent;  // keeps the driver's call log small
    EngineOpen(TestPluginSession::PluginDirectory().c_str(), TestOwnerWindow());
    // The driver holds the address of callbackTable, so the check slots in behind the engine.
    callbackEngine->callbackTable.bufferSwitchTimeInfo = CheckedBlock;
    DWORD start = GetTickCount();
    EngineStart();
    WaitForBlocks(driver.record(), blocks, INFINITE);
    DWORD elapsed = GetTickCount() - start;
    EngineClose();
    callbackEngine->callbackTable.bufferSwitchTimeInfo = OnBufferSwitchTimeInfo;
    const TestDriverRecord& record = driver.record();
    long processed = plugin.record().modifyCount;
    bool equal = record.blockCount == blocks && processed == blocks && soakWritten == blocks;
    std::printf("soak: one hour of audio at %ld frames = %ld blocks in %.1f s (%.1fx real time)\n",
                frames, blocks, elapsed / 1000.0, 3600.0 / (elapsed / 1000.0));
    std::printf("soak: delivered %ld, processed %ld, written and matching %ld, mismatched %ld, "
                "guard violations %ld, after stop %ld: %s\n",
                record.blockCount, processed, soakWritten, soakMismatched,
                record.guardViolations, record.blocksAfterStop,
                equal && soakMismatched == 0 && record.guardViolations == 0 ? "OK" : "FAILED");
}

}  // namespace

int main() {
    RealTimeFigures(64, 4000);
    RealTimeFigures(512, 4000);
    ResetFigures(0, 40);
    ResetFigures(1, 40);
    Soak();
    return 0;
}
