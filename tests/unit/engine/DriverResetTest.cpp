// A driver that asks to be set up again while it streams: the reset is carried out on the thread
// that handles the owner window's messages, with the new size and channel types, the plug-in
// staying as it is; and a reset that fails.

#include <doctest/doctest.h>

#include <malloc.h>

#include <cstdlib>
#include <vector>

#include "engine/BlockSize.h"
#include "engine/Engine.h"
#include "engine/EngineState.h"
#include "EngineTestRun.h"

namespace {

// The buffer sizes that createBuffers was asked for, in order.
std::vector<long> CreatedSizes(TestDriverSession& driver) {
    std::vector<long> sizes;
    for (int i = driver.FindCall(TD_createBuffers); i >= 0;
         i = driver.FindCall(TD_createBuffers, i + 1)) {
        sizes.push_back(driver.record().calls[i].args[2]);
    }
    return sizes;
}

}  // namespace

TEST_CASE("a reset request is carried out: new size, types read again, the plug-in kept") {
    struct ResetCase {
        const char* name;
        long selector;
        long fromOwnThread;
        long repeats;
        long sizeAfter;
        bool retype;      // every channel Int32MSB after the reset
        long blockBytes;  // the sample block after it: twice the size, 1152 frames at least
    };
    const ResetCase cases[] = {
        {"a request, then no block until the reset", kAsioResetRequest, 0, 1, 256, false, 4608},
        {"three requests from the driver's own thread while blocks flow", kAsioResetRequest, 1,
         3, 1024, false, 8192},
        {"a buffer-size change", kAsioBufferSizeChange, 0, 1, 128, false, 4608},
        {"two size changes from the driver's own thread", kAsioBufferSizeChange, 1, 2, 64,
         false, 4608},
        {"a request with new channel types", kAsioResetRequest, 0, 1, 512, true, 4608},
    };
    for (const ResetCase& c : cases) {
        CAPTURE(c.name);
        TestDriverSession driver;
        TestPluginSession plugin;
        driver.config().resetAtBlock = 8;
        driver.config().resetSelector = c.selector;
        driver.config().resetFromOwnThread = c.fromOwnThread;
        driver.config().resetRepeats = c.repeats;
        driver.config().sizeAfterReset = c.sizeAfter;
        driver.config().retypeAtReset = c.retype ? 1 : 0;
        driver.config().typeAfterReset = ASIOSTInt32MSB;
        if (c.retype) {
            // Every byte set, so that the input sounds read either way round (the ramp's lower
            // bytes are zero: read big-endian it would be silence).
            long bytes[15];
            for (int i = 0; i < 15; ++i) {
                bytes[i] = static_cast<long>(0x11111111UL * static_cast<unsigned long>(i + 1));
            }
            SetSignal32(driver.config(), 0, bytes, 15);
            SetSignal32(driver.config(), 1, bytes + 1, 14);
        }
        OpenAndStartEngine();
        REQUIRE(WaitFor([&] { return FirstBlockAfterReset(driver) >= 0; }));
        const long first = FirstBlockAfterReset(driver);
        REQUIRE(WaitForBlocks(driver.record(), first + 16));
        CHECK(callbackEngine->engineState.preferredSize == c.sizeAfter);
        REQUIRE(callbackEngine->sampleBlock != nullptr);
        CHECK(static_cast<long>(_msize(callbackEngine->sampleBlock)) == c.blockBytes);
        CHECK(EngineIsStreaming());
        // A block that begins while the close stops the driver is silent by design, so the
        // blocks checked below are those whose callbacks returned before the close began.
        const long beforeClose = driver.record().blockCount;
        EngineClose();

        // One reset for every request of the round; each answered 1.
        const TestDriverRecord& record = driver.record();
        CHECK(record.resetRequestsSent == c.repeats);
        CHECK(record.lastResetAnswer == 1);
        CHECK(EngineGetDriverStatus().resets == 1);
        CHECK(EngineGetDriverStatus().problem == DriverReady);
        CHECK(CreatedSizes(driver) == std::vector<long>{512, c.sizeAfter});
        CHECK(driver.CountCalls(TD_getBufferSize) == 2);
        CHECK(driver.CountCalls(TD_getChannels) == 2);
        CHECK(driver.CountCalls(TD_setSampleRate) == 2);
        CHECK(driver.CountCalls(TD_getChannelInfo) == 8);
        CHECK(driver.CountCalls(TD_start) == 2);
        CHECK(driver.CountCalls(TD_disposeBuffers) == 2);
        // Stopped and disposed of before the buffers were made again.
        int stop = driver.FindCall(TD_stop);
        int dispose = driver.FindCall(TD_disposeBuffers);
        CHECK(stop >= 0);
        CHECK(dispose > stop);
        CHECK(driver.FindCall(TD_createBuffers, driver.FindCall(TD_createBuffers) + 1) > dispose);
        CHECK(record.blocksAfterStop == 0);
        CHECK(record.guardViolations == 0);

        // Every block came out right, at its own size and in its own type, but those that began
        // while the reset or the close stopped the driver: silent, past the plug-in, at the end
        // of their start.
        long silentAtReset = 0, silentAtClose = 0;
        CHECK(WrongBlocksBeforeStop(driver, 0, first, &silentAtReset) == 0);
        CHECK(WrongBlocks(driver, first, beforeClose, c.retype) == 0);
        CHECK(WrongBlocksBeforeStop(driver, first, record.blockCount, &silentAtClose, c.retype) ==
              0);
        CHECK(silentAtReset + silentAtClose == record.blockCount - plugin.record().modifyCount);
        if (!c.fromOwnThread) {
            CHECK(silentAtReset == 0);  // no block comes between the request and the reset
        }
        for (long b = first; b < record.blockCount && b < kTestMaxBlockRecords; ++b) {
            REQUIRE(record.blocks[b].frames == c.sizeAfter);
        }
        // The plug-in: initialised once, given the new size, quit once at the close.
        CHECK(plugin.CountCalls(TP_Init) == 1);
        CHECK(plugin.CountCalls(TP_Quit) == 1);
        int lastBlock = -1;
        for (int i = plugin.FindCall(TP_ModifySamples); i >= 0;
             i = plugin.FindCall(TP_ModifySamples, i + 1)) {
            lastBlock = i;
        }
        REQUIRE(lastBlock >= 0);
        CHECK(plugin.record().calls[lastBlock].numsamples == c.sizeAfter);
    }
}

TEST_CASE("a reset whose buffers the driver refuses stops the audio and says why") {
    TestDriverSession driver;
    TestPluginSession plugin;
    driver.config().pacing = TD_AsFastAsPossible;
    driver.config().resetAtBlock = 4;
    driver.config().sizeAfterReset = 256;
    driver.config().createBuffersResult = ASE_HWMalfunction;
    driver.config().createBuffersFailsFrom = 1;
    OpenAndStartEngine();
    REQUIRE(WaitFor([&] { return driver.CountCalls(TD_createBuffers) == 2; }));
    PumpMessages(20);
    const DriverStatus& status = EngineGetDriverStatus();
    CHECK(status.problem == DriverBuffersRefused);
    CHECK(status.error == ASE_HWMalfunction);
    CHECK(status.afterReset);
    CHECK(status.blockFrames == 256);
    CHECK_FALSE(EngineIsStreaming());
    CHECK(driver.CountCalls(TD_start) == 1);
    // The plug-in is still there for its settings.
    EngineShowPluginConfig();
    CHECK(plugin.CountCalls(TP_Config) == 1);
    const long blocks = driver.record().blockCount;
    EngineClose();
    CHECK(driver.record().blockCount == blocks);
    CHECK(driver.record().liveInstances == 0);
    CHECK(plugin.CountCalls(TP_Init) == 1);
    CHECK(plugin.CountCalls(TP_Quit) == 1);
}

namespace {

// Takes all the address space the system will still give this process, and then all the heap
// has left, so that no allocation larger than a few bytes can succeed; gives it back when
// destroyed. The heap's chunks are chained through their own first bytes, since nothing may be
// allocated to keep them.
class MemoryHold {
public:
    MemoryHold() {
        for (SIZE_T size = SIZE_T(1) << 30; size >= 65536 && count < kMaxRanges;) {
            void* held = VirtualAlloc(nullptr, size, MEM_RESERVE, PAGE_NOACCESS);
            if (held != nullptr) {
                ranges[count++] = held;
            } else {
                size /= 2;
            }
        }
        for (size_t size = size_t(1) << 20; size >= sizeof(void*);) {
            void** chunk = static_cast<void**>(std::malloc(size));
            if (chunk != nullptr) {
                *chunk = chunks;
                chunks = chunk;
            } else {
                size /= 2;
            }
        }
    }
    ~MemoryHold() {
        while (chunks != nullptr) {
            void* next = *static_cast<void**>(chunks);
            std::free(chunks);
            chunks = next;
        }
        for (int i = 0; i < count; ++i) {
            VirtualFree(ranges[i], 0, MEM_RELEASE);
        }
    }

private:
    static const int kMaxRanges = 8192;
    void* ranges[kMaxRanges];
    int count = 0;
    void* chunks = nullptr;
};

}  // namespace

TEST_CASE("a block that cannot be allocated means no streaming, and it is told") {
    TestDriverSession driver;
    TestPluginSession plugin;
    driver.config().maxSize = 32768;
    OpenAndStartEngine();
    REQUIRE(WaitForBlocks(driver.record(), 4));
    // The driver now wants the largest block the engine takes; a reset finds no memory for it.
    driver.config().preferredSize = kMaxBlockFrames;
    {
        MemoryHold hold;
        EngineReset();
    }
    const DriverStatus& status = EngineGetDriverStatus();
    CHECK(status.problem == DriverBlockNotAllocated);
    CHECK(status.blockFrames == kMaxBlockFrames);
    CHECK(callbackEngine->sampleBlock == nullptr);
    CHECK_FALSE(EngineIsStreaming());
    CHECK(driver.CountCalls(TD_createBuffers) == 1);
    CHECK(driver.CountCalls(TD_start) == 1);
    const long blocks = driver.record().blockCount;
    PumpMessages(20);
    EngineClose();
    CHECK(driver.record().blockCount == blocks);
    CHECK(driver.record().guardViolations == 0);
    CHECK(plugin.CountCalls(TP_Quit) == 1);
}
