// Drivers that misreport their channel counts and buffer sizes, and drivers that cannot be used
// at all: nothing is read or written outside what was allocated, the block size stays sane, and
// what went wrong is recorded for the user.

#include <doctest/doctest.h>

#include <malloc.h>

#include <climits>
#include <cstring>

#include "engine/BlockSize.h"
#include "engine/Engine.h"
#include "engine/EngineState.h"
#include "EngineTestRun.h"
#include "asio/host/AsioHost.h"

// Each row feeds the driver's false figures in through its configuration, opens the engine, and
// compares what the engine derived from them with the expected columns. Only then is the engine
// started, and it has to stream exactly in those rows whose problem is DriverReady.
TEST_CASE("misreported channel counts and buffer sizes never reach outside what was allocated") {
    struct ValueCase {
        const char* name;
        long inputs, outputs, minSize, maxSize, preferred;
        // The buffers the engine should ask for in each direction, once the reported channel
        // counts have been limited.
        long inputBuffers, outputBuffers;
        long blockFrames;  // the size asked for; 0: none
        DriverProblem problem;
        long blockBytes;   // the sample block: twice the size, 1152 frames at least
    };
    // A long has 32 bits on Windows, so 2^30 still fits but twice that does not. A size taken over
    // unchecked would therefore overflow as soon as the block was made twice as long.
    const long huge = 1L << 30;
    // Channel counts are held between 0 and 32: -5 gives no buffers, LONG_MAX gives 32. A
    // preferred size outside a usable range moves to the nearer end, so 100 in 128..2048 becomes
    // 128 and 4096 becomes 2048. Where the range itself makes no sense, as with 0..0 or 2048..64,
    // a sane preferred size is taken as it is. The bytes are four to a frame: 512 frames doubled
    // are 1024, raised to 1152, which makes 4608; 2048 doubled are 4096, which makes 16384.
    const ValueCase cases[] = {
        {"negative input count", -5, 2, 16, 2048, 512, 0, 2, 512, DriverReady, 4608},
        {"negative output count", 2, -1, 16, 2048, 512, 2, 0, 512, DriverReady, 4608},
        {"both negative", -3, LONG_MIN, 16, 2048, 512, 0, 0, 512, DriverBuffersRefused, 4608},
        {"huge counts", LONG_MAX, huge, 16, 2048, 512, 32, 32, 512, DriverReady, 4608},
        {"preferred 0", 2, 2, 16, 2048, 0, 2, 2, 16, DriverReady, 4608},
        {"preferred negative", 2, 2, 16, 2048, -512, 2, 2, 16, DriverReady, 4608},
        {"preferred 2^30", 2, 2, 16, 2048, huge, 2, 2, 2048, DriverReady, 16384},
        {"preferred over max", 2, 2, 16, 2048, 4096, 2, 2, 2048, DriverReady, 16384},
        {"preferred under min", 2, 2, 128, 2048, 100, 2, 2, 128, DriverReady, 4608},
        {"no range, preferred sane", 2, 2, 0, 0, 300, 2, 2, 300, DriverReady, 4608},
        {"min above max, preferred sane", 2, 2, 2048, 64, 256, 2, 2, 256, DriverReady, 4608},
        // Clamped to the engine's limit: this driver has no buffers that large.
        {"no range, preferred 2^30", 2, 2, 0, 0, huge, 2, 2, kMaxBlockFrames,
         DriverBuffersRefused, 262144},
        {"range up to LONG_MAX", 2, 2, 1, LONG_MAX, LONG_MAX, 2, 2, kMaxBlockFrames,
         DriverBuffersRefused, 262144},
        {"every size 2^30", 2, 2, huge, huge, huge, 0, 0, 0, DriverBlockSizeUnusable, 0},
        {"every size 0", 2, 2, 0, 0, 0, 0, 0, 0, DriverBlockSizeUnusable, 0},
        {"every size negative", 2, 2, -64, -16, -32, 0, 0, 0, DriverBlockSizeUnusable, 0},
    };
    for (const ValueCase& c : cases) {
        CAPTURE(c.name);
        TestDriverSession driver;
        TestPluginSession plugin;
        driver.config().inputChannels = c.inputs;
        driver.config().outputChannels = c.outputs;
        driver.config().minSize = c.minSize;
        driver.config().maxSize = c.maxSize;
        driver.config().preferredSize = c.preferred;
        // Opened without being started, so that the derived state can be checked before a block
        // runs.
        EngineOpen(TestPluginSession::PluginDirectory().c_str(), TestOwnerWindow());
        const DriverStatus& status = EngineGetDriverStatus();
        CHECK(status.problem == c.problem);
        CHECK(status.blockFrames == c.blockFrames);
        // The status keeps the driver's own figure beside the size chosen: in the row with -512 it
        // holds -512 here and 16 in blockFrames.
        CHECK(status.preferredSize == c.preferred);
        CHECK(callbackEngine->engineState.inputBufferCount == c.inputBuffers);
        CHECK(callbackEngine->engineState.outputBufferCount == c.outputBuffers);
        const int create = driver.FindCall(TD_createBuffers);
        // A size of 0 marks the rows where no block size could be settled; there the set-up must
        // end before createBuffers, and FindCall gives -1. In the other rows the call is made even
        // if the driver then refuses it, as with both counts negative, where 0 buffers of 512
        // frames are asked for.
        if (c.blockFrames > 0) {
            REQUIRE(create >= 0);
            CHECK(driver.record().calls[create].args[1] == c.inputBuffers + c.outputBuffers);
            CHECK(driver.record().calls[create].args[2] == c.blockFrames);
            // The block is there in the refused rows too, so its size can be checked whether or
            // not the driver accepted the buffers.
            REQUIRE(callbackEngine->sampleBlock != nullptr);
            CHECK(static_cast<long>(_msize(callbackEngine->sampleBlock)) == c.blockBytes);
        } else {
            CHECK(create == -1);
        }
        // Called in the failed rows as well: starting an engine whose set-up did not succeed must
        // leave the driver's start uncalled.
        EngineStart();
        if (c.problem == DriverReady) {
            CHECK(EngineIsStreaming());
            REQUIRE(WaitForBlocks(driver.record(), 4));
        } else {
            PumpMessages(30);
            CHECK_FALSE(EngineIsStreaming());
            CHECK(driver.CountCalls(TD_start) == 0);
        }
        EngineClose();
        // Read after the close, so that the counts cover the teardown as well as the streaming.
        CHECK(driver.record().guardViolations == 0);
        CHECK(driver.record().blocksAfterStop == 0);
        CHECK(driver.record().liveInstances == 0);
        CHECK(plugin.CountCalls(TP_Quit) == 1);
        // With both inputs the block carries them; the block size is the one chosen.
        if (c.problem == DriverReady && c.inputBuffers == 2 && c.outputBuffers == 2) {
            // The wait above has already seen four blocks in every ready row, so blocks 0 to 3 are
            // there to compare.
            CHECK(WrongBlocks(driver, 0, 4) == 0);
            CHECK(driver.record().blocks[0].frames == c.blockFrames);
        }
    }
}

// Each row makes the set-up fail one step later than the row before: no driver registered, no
// instance, init, createBuffers, start. The status must name that step and carry its error code,
// while the plug-in goes through its whole life regardless.
TEST_CASE("a driver that cannot be used is recorded with the reason the user is told") {
    struct ProblemCase {
        const char* name;
        int install;  // 0: nothing, 1: the test driver, 2: a class whose DLL is not there
        ASIOBool initSucceeds;
        ASIOError createBuffersResult, startResult;
        DriverProblem problem;
        ASIOError error;
        // How often the driver's start is reached: once where start itself is what fails,
        // otherwise not at all.
        int starts;
    };
    const ProblemCase cases[] = {
        {"not installed", 0, ASIOTrue, ASE_OK, ASE_OK, DriverNotInstalled, ASE_NotPresent, 0},
        {"cannot be created", 2, ASIOTrue, ASE_OK, ASE_OK, DriverNotCreated, ASE_NotPresent, 0},
        {"init fails", 1, ASIOFalse, ASE_OK, ASE_OK, DriverInitFailed, ASE_NotPresent, 0},
        {"buffers refused", 1, ASIOTrue, ASE_InvalidMode, ASE_OK, DriverBuffersRefused,
         ASE_InvalidMode, 0},
        {"start refused", 1, ASIOTrue, ASE_OK, ASE_HWMalfunction, DriverStartRefused,
         ASE_HWMalfunction, 1},
    };
    // {6F1C2E10-5B7A-4C3D-9E21-7A0B4D5C6EFF}: registered with a DLL that does not exist.
    const CLSID missingClass = {
        0x6f1c2e10, 0x5b7a, 0x4c3d, {0x9e, 0x21, 0x7a, 0x0b, 0x4d, 0x5c, 0x6e, 0xff}};
    for (const ProblemCase& c : cases) {
        CAPTURE(c.name);
        // With a null name the session registers no driver, which leaves the name free for the
        // missing class registered below.
        TestDriverSession driver(c.install == 1 ? kDriverRegisteredNameW : nullptr);
        if (c.install == 2) {
            REQUIRE(RegisterAsioDriver(kDriverRegisteredNameW, missingClass,
                                       TestBinaryDirectory() + L"\\no-such-driver.dll"));
        }
        TestPluginSession plugin;
        // Set in every row, though the rows without a working driver never get as far as using
        // these values.
        driver.config().initSucceeds = c.initSucceeds;
        std::strcpy(driver.config().initErrorMessage, "The test interface is unplugged.");
        driver.config().createBuffersResult = c.createBuffersResult;
        driver.config().startResult = c.startResult;
        OpenAndStartEngine();
        const DriverStatus& status = EngineGetDriverStatus();
        CHECK(status.problem == c.problem);
        CHECK(status.error == c.error);
        // The failure belongs to the first set-up; the flag is for one that happens when a reset
        // sets the driver up again.
        CHECK_FALSE(status.afterReset);
        CHECK_FALSE(EngineIsStreaming());
        CHECK(driver.CountCalls(TD_start) == c.starts);
        if (c.problem == DriverInitFailed) {
            CHECK(std::strcmp(status.errorMessage, "The test interface is unplugged.") == 0);
        }
        if (c.problem == DriverNotCreated) {
            // The error code is ASE_NotPresent in three of the rows, so the failed HRESULT is what
            // tells more about why no instance could be made.
            CHECK(FAILED(status.createError));
        }
        // The plug-in is loaded all the same and its settings open.
        EngineShowPluginConfig();
        CHECK(plugin.CountCalls(TP_Config) == 1);
        // Nothing to reset without a driver; after refused buffers a reset tries again.
        EngineReset();
        EngineClose();
        // The session was given no name in this row, so the test takes back its own registration,
        // after the engine has closed.
        if (c.install == 2) {
            UnregisterAsioDriver(kDriverRegisteredNameW, missingClass);
        }
        // This holds for the refused start too: the driver was called once but delivered no block.
        CHECK(driver.record().blockCount == 0);
        CHECK(driver.record().liveInstances == 0);
        CHECK(plugin.CountCalls(TP_Init) == 1);
        CHECK(plugin.CountCalls(TP_Quit) == 1);
    }
}
