// Set-up and teardown against the test driver and plug-in: the order of the calls, the buffers
// asked for, the block size, and the drivers that are missing or fail.

#include <doctest/doctest.h>

#include <malloc.h>

#include <vector>

#include "engine/BlockProcessing.h"
#include "engine/Engine.h"
#include "engine/EngineState.h"
#include "EngineTestRun.h"
#include "asio/host/AsioHost.h"

namespace {

// The driver's log without the IUnknown traffic, which COM adds as it likes.
std::vector<long> DriverCalls(const TestDriverRecord& record) {
    // The driver may count more calls than its log has room for, so the count is cut to the log's
    // capacity before it is used as an index. The order of the remaining calls is kept.
    std::vector<long> calls;
    long logged = record.callCount < kTestMaxCalls ? record.callCount : kTestMaxCalls;
    for (long i = 0; i < logged; ++i) {
        long call = record.calls[i].call;
        if (call != TD_QueryInterface && call != TD_AddRef && call != TD_Release) {
            calls.push_back(call);
        }
    }
    return calls;
}

std::vector<long> PluginCalls(const TestPluginRecord& record) {
    std::vector<long> calls;
    // Cut to the log's capacity for the same reason as the driver's log; here no call is filtered
    // out.
    long logged = record.callCount < kTestPluginMaxCalls ? record.callCount : kTestPluginMaxCalls;
    for (long i = 0; i < logged; ++i) {
        calls.push_back(record.calls[i].call);
    }
    return calls;
}

}  // namespace

// The whole life of the engine is run once and both logs are compared afterwards. The driver's log
// must match the expected list exactly, so an added, missing or moved call fails the test. The
// plug-in's log is checked at its ends and by counts, because the number of blocks varies from run
// to run.
TEST_CASE("EngineOpen and EngineClose make their calls in order") {
    TestDriverSession driver;
    TestPluginSession plugin;
    driver.config().outputReadyResult = ASE_NotPresent;  // keeps blocks out of the driver's log
    EngineOpen(TestPluginSession::PluginDirectory().c_str(), TestOwnerWindow());
    CHECK(driver.record().liveInstances == 1);
    EngineStart();
    REQUIRE(WaitForBlocks(driver.record(), 2));
    EngineShowPluginConfig();
    EngineClose();

    // outputReady appears once, as the question asked during set-up; having been answered with
    // ASE_NotPresent it is not called again for each block. The four getChannelInfo calls are two
    // inputs and two outputs. Stop comes before disposeBuffers, and the instance goes last.
    const std::vector<long> expected = {
        TD_instanceCreated, TD_getDriverName, TD_getDriverVersion, TD_init, TD_getChannels,
        TD_getBufferSize, TD_setSampleRate, TD_getSampleRate, TD_outputReady, TD_createBuffers, TD_getChannelInfo,
        TD_getChannelInfo, TD_getChannelInfo, TD_getChannelInfo, TD_getLatencies, TD_start,
        TD_stop, TD_disposeBuffers, TD_instanceDestroyed};
    CHECK(DriverCalls(driver.record()) == expected);
    CHECK(driver.record().liveInstances == 0);
    CHECK(driver.record().setSampleRateValue == 44100.0);

    // Every buffer of both directions is described, inputs first.
    const long described[4][2] = {{0, ASIOTrue}, {1, ASIOTrue}, {0, ASIOFalse}, {1, ASIOFalse}};
    int call = driver.FindCall(TD_getChannelInfo);
    // Each search begins one past the last hit, so the calls are met in the order they were
    // logged.
    for (int i = 0; i < 4; ++i, call = driver.FindCall(TD_getChannelInfo, call + 1)) {
        REQUIRE(call >= 0);
        CHECK(driver.record().calls[call].args[0] == described[i][0]);
        CHECK(driver.record().calls[call].args[1] == described[i][1]);
    }

    // The plug-in: module 0 found and initialised first, quit last, after the driver stopped.
    std::vector<long> pluginCalls = PluginCalls(plugin.record());
    // The loop below reads the first five log entries. At least six are expected: getModule, Init,
    // two blocks, Config and Quit.
    REQUIRE(pluginCalls.size() >= 5);
    CHECK(pluginCalls[0] == TP_getModule);
    CHECK(plugin.record().calls[0].numsamples == 0);  // the index asked for
    CHECK(pluginCalls[1] == TP_Init);
    CHECK(pluginCalls.back() == TP_Quit);
    CHECK(plugin.CountCalls(TP_Config) == 1);
    // Equal counts mean that each block the driver delivered went through the plug-in exactly
    // once.
    CHECK(plugin.CountCalls(TP_ModifySamples) == driver.record().blockCount);
    // The window handed to the plug-in must still exist when Quit runs, so the plug-in has to be
    // quit before its owner window goes.
    CHECK(plugin.record().parentValidAtQuit == 1);
    for (int i = 0; i < 5; ++i) {
        // The first call is the one that fetches the module, so it has none to compare; the later
        // ones must be given the module that was found. The extra parentheses are needed because
        // doctest cannot take apart an expression with || in it.
        CHECK((i == 0 || plugin.record().calls[i].module == callbackEngine->dspModule));
    }
    // FreeLibrary has unloaded the plug-in.
    CHECK(GetModuleHandleW(TestPluginSession::PluginPath().c_str()) == nullptr);
}

TEST_CASE("the plug-in sees the main window and its own module handle when Init runs") {
    TestDriverSession driver;
    TestPluginSession plugin;
    EngineOpen(TestPluginSession::PluginDirectory().c_str(), TestOwnerWindow());
    CHECK(plugin.record().parentAtInit == TestOwnerWindow());
    CHECK(plugin.record().instanceAtInit == plugin.record().ownModule);
    // Three views of one handle have to agree: what Init saw, what the plug-in knows itself to be,
    // and what the engine loaded.
    CHECK(plugin.record().instanceAtInit == callbackEngine->pluginLibrary);
    CHECK(EngineGetPluginStatus().result == PluginLoaded);
    CHECK(EngineGetPluginStatus().systemError == 0);
    // Wrapped in a wstring so that the characters are compared and not the pointers.
    CHECK(std::wstring(EngineGetPluginStatus().path) == TestPluginSession::PluginPath());
    EngineClose();
}

TEST_CASE("buffers are created for every channel up to 32 per direction, outputs behind inputs") {
    struct CountCase {
        long channels, perDirection;
    };
    // The second row lies above the limit: 40 channels each way give 32 buffers each way, 64 in
    // all.
    const CountCase cases[] = {{2, 2}, {40, 32}};
    for (const CountCase& c : cases) {
        CAPTURE(c.channels);
        TestDriverSession driver;
        TestPluginSession plugin;
        driver.config().inputChannels = driver.config().outputChannels = c.channels;
        EngineOpen(TestPluginSession::PluginDirectory().c_str(), TestOwnerWindow());
        CHECK(callbackEngine->engineState.inputBufferCount == c.perDirection);
        CHECK(callbackEngine->engineState.outputBufferCount == c.perDirection);
        const TestDriverRecord& record = driver.record();
        // Required, not just checked, since the loop below indexes the recorded infos up to this
        // count.
        REQUIRE(record.createdBufferCount == 2 * c.perDirection);
        for (long i = 0; i < 2 * c.perDirection; ++i) {
            CAPTURE(i);
            bool input = i < c.perDirection;
            CHECK(record.createdInfos[i].isInput == (input ? ASIOTrue : ASIOFalse));
            // Channel numbers count from 0 within each direction: with 32 inputs, entry 33 is
            // output channel 1.
            CHECK(record.createdInfos[i].channelNum == (input ? i : i - c.perDirection));
        }
        // Only channels that got a buffer are asked about: 64 calls for the driver with 40
        // channels each way, not 80.
        CHECK(driver.CountCalls(TD_getChannelInfo) == 2 * c.perDirection);
        // The parentheses hand doctest a plain bool, so it does not try to print function
        // pointers.
        CHECK((record.callbacks.bufferSwitch == &OnBufferSwitch));
        CHECK((record.callbacks.sampleRateDidChange == &OnSampleRateChange));
        CHECK((record.callbacks.asioMessage == &OnDriverMessage));
        CHECK((record.callbacks.bufferSwitchTimeInfo == &OnBufferSwitchTimeInfo));
        EngineClose();
    }
}

TEST_CASE("the preferred size sets the driver buffers, the plug-in's block and its headroom") {
    struct SizeCase {
        long frames, blockBytes;
    };
    // Room for twice the frames, never fewer than 1152.
    const SizeCase cases[] = {{512, 4 * 1152}, {64, 4 * 1152}, {576, 4 * 1152},
                              {2048, 4 * 4096}};
    for (const SizeCase& c : cases) {
        CAPTURE(c.frames);
        TestDriverSession driver;
        TestPluginSession plugin;
        driver.config().preferredSize = c.frames;
        EngineOpen(TestPluginSession::PluginDirectory().c_str(), TestOwnerWindow());
        CHECK(driver.record().createdBufferSize == c.frames);
        REQUIRE(callbackEngine->sampleBlock != nullptr);
        CHECK(static_cast<long>(_msize(callbackEngine->sampleBlock)) == c.blockBytes);
        // The callback is called straight from the test, with the engine opened but not started,
        // so the first plug-in call in the log comes from this block and does not depend on the
        // driver's timing.
        OnBufferSwitchTimeInfo(nullptr, 0, ASIOTrue);
        int call = plugin.FindCall(TP_ModifySamples);
        REQUIRE(call >= 0);
        CHECK(plugin.record().calls[call].numsamples == c.frames);
        // The plug-in is handed the engine's own block, not a copy, which is why the block's size
        // above is the headroom it really has.
        CHECK(plugin.record().calls[call].samples == callbackEngine->sampleBlock);
        EngineClose();
    }
}

TEST_CASE("without the driver the plug-in is still initialised, configurable and released") {
    TestDriverSession driver(nullptr);  // nothing registered as kDriverRegisteredName
    TestPluginSession plugin;
    EngineOpen(TestPluginSession::PluginDirectory().c_str(), TestOwnerWindow());
    CHECK(callbackEngine->engineState.inputChannelCount == 0);
    CHECK(callbackEngine->engineState.outputChannelCount == 0);
    CHECK(callbackEngine->engineState.preferredSize == 0);
    CHECK(callbackEngine->engineState.outputReadySupported == false);
    // Starting without a driver has to be harmless; the pause further down gives a stray block
    // time to show up.
    EngineStart();
    EngineShowPluginConfig();
    Sleep(50);
    EngineClose();
    CHECK(driver.record().callCount == 0);
    CHECK(plugin.CountCalls(TP_Init) == 1);
    CHECK(plugin.CountCalls(TP_Config) == 1);
    CHECK(plugin.CountCalls(TP_ModifySamples) == 0);
    CHECK(plugin.CountCalls(TP_Quit) == 1);
    CHECK(GetModuleHandleW(TestPluginSession::PluginPath().c_str()) == nullptr);
}

// Shows that the close must release a driver whose init failed by another way than ASIOExit, which
// leaves the instance alive. The live count is therefore read before ASIOExit, after it, and after
// EngineClose.
TEST_CASE("a driver failing init is released by removeCurrentDriver and never streams") {
    TestDriverSession driver;
    TestPluginSession plugin;
    driver.config().initSucceeds = ASIOFalse;
    OpenAndStartEngine();
    Sleep(50);
    // The host library has given up on the driver, but its instance is still alive.
    CHECK(driver.record().liveInstances == 1);
    ASIOExit();  // the step of EngineClose that releases a working driver
    CHECK(driver.record().liveInstances == 1);
    EngineClose();
    CHECK(driver.record().liveInstances == 0);
    // Once init has failed, the error text is fetched and nothing more is asked: no channels, no
    // sizes, no buffers, and no stop or disposeBuffers in the teardown.
    const std::vector<long> expected = {TD_instanceCreated, TD_getDriverName, TD_getDriverVersion,
                                        TD_init, TD_getErrorMessage, TD_instanceDestroyed};
    CHECK(DriverCalls(driver.record()) == expected);
    CHECK(driver.record().blockCount == 0);
    CHECK(plugin.CountCalls(TP_Quit) == 1);
}

// The driver calls back before its start has returned, so whatever a block needs must be in place
// before start is called, not after it.
TEST_CASE("a first block delivered inside start finds the engine ready") {
    TestDriverSession driver;
    TestPluginSession plugin;
    driver.config().firstBlockInsideStart = 1;
    driver.config().blockCount = 3;
    driver.config().pacing = TD_AsFastAsPossible;
    OpenAndStartEngine();
    REQUIRE(WaitForBlocks(driver.record(), 3));
    EngineClose();
    // Inside start, on the thread that called it: the engine's driver thread, not this one.
    const int start = driver.FindCall(TD_start);
    REQUIRE(start >= 0);
    CHECK(driver.record().blocks[0].threadId == driver.record().calls[start].threadId);
    CHECK(driver.record().blocks[0].threadId != GetCurrentThreadId());
    // The first block is compared sample by sample over its 512 frames. The output equals the
    // input cut to 16 bits, so the block was really processed and not just let through as silence
    // or left unfilled.
    for (long i = 0; i < 512; ++i) {
        CHECK(OutputSample32(driver.record(), 0, 0, i) ==
              Truncated16(InputSample32(driver.config(), 0, 0, i)));
    }
}
