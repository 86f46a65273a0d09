// A plug-in that faults, through the real engine, the test driver and the test plug-in: the
// fault switches it off for good, the audio goes on unprocessed, the GUI is told once, and at
// close it gets no Quit and stays loaded. A plug-in slower than real time is counted and told
// about once. These run in a process of their own: the libraries that stay loaded would upset
// tests that check unloading.

#include <doctest/doctest.h>

#include <string>

#include "tests/support/ConvertedBlockCheck.h"
#include "engine/Engine.h"
#include "engine/EngineState.h"
#include "engine/jail/PluginWatchdog.h"
#include "asio/host/AsioHost.h"
#include "EngineTestRun.h"

namespace {

// Stands in for the main window and counts the engine's notices that reach it; the test's
// waits handle this thread's messages as the program's loop would.
struct NoticeCount {
    int faults;
    int slow;
    WPARAM slowFigure;
};
NoticeCount notices;

LRESULT CALLBACK CountNotices(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == kEnginePluginFaultMessage) {
        ++notices.faults;
        return 0;
    }
    if (message == kEngineSlowPluginMessage) {
        ++notices.slow;
        notices.slowFigure = wParam;
        return 0;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

HWND OwnerWindow() {
    static HWND window =
        CreateTestWindow(L"KelvanFaultTestOwner", CountNotices, L"", WS_POPUP, 10, 10);
    return window;
}

// Opens the engine over the test plug-in with the counting window, from no notices.
void OpenEngine() {
    PumpMessages(0);
    notices = NoticeCount();
    EngineOpen(TestPluginSession::PluginDirectory().c_str(), OwnerWindow());
}

// OpenEngine, then the driver started.
void StartEngine() {
    OpenEngine();
    EngineStart();
}

// Closes the engine and handles what it left posted.
void CloseEngine() {
    EngineClose();
    PumpMessages(0);
}

// Lets the driver deliver blocks blocks as fast as it can, then closes the engine.
bool StreamAndClose(TestDriverSession& driver, long blocks) {
    driver.config().blockCount = blocks;
    driver.config().pacing = TD_AsFastAsPossible;
    StartEngine();
    bool arrived = WaitForBlocks(driver.record(), blocks);
    CloseEngine();
    return arrived;
}

// Random bytes on both inputs, so that every bit of every sample is exercised.
void FillInputs(TestDriverConfig& config, ASIOSampleType type) {
    unsigned long seed = 12345;
    for (int c = 0; c < 2; ++c) {
        config.inputTypes[c] = type;
        config.outputTypes[c] = type;
        for (int i = 0; i < kTestSignalFrames * 8; ++i) {
            seed = seed * 1103515245ul + 12345ul;
            config.inputSignal[c][i] = static_cast<unsigned char>(seed >> 16);
        }
    }
}

}  // namespace

TEST_CASE("a fault in the k-th ModifySamples: the blocks from k on pass through unchanged") {
    struct FaultCase {
        const char* name;
        ASIOSampleType type;  // Int24LSB goes through the planar rows, the others in one pass
        long faultAt;
        long kind;
        DWORD code;
        DWORD exitCode;  // for kPluginExitException
        ProcessExitFunction via;
    };
    const FaultCase cases[] = {
        {"block 5, one pass", ASIOSTInt32LSB, 5, TP_AccessViolation, EXCEPTION_ACCESS_VIOLATION, 0,
         ExitViaNone},
        {"block 5, planar rows", ASIOSTInt24LSB, 5, TP_IntegerDivideByZero,
         EXCEPTION_INT_DIVIDE_BY_ZERO, 0, ExitViaNone},
        {"the first block", ASIOSTInt32LSB, 0, TP_IllegalInstruction,
         EXCEPTION_ILLEGAL_INSTRUCTION, 0, ExitViaNone},
        // What ends the process becomes a fault of the call.
        {"exit(3) at block 4", ASIOSTInt32LSB, 4, TP_CallsExit, kPluginExitException, 3,
         ExitViaExit},
        {"ExitProcess(4) at block 2", ASIOSTInt32LSB, 2, TP_CallsExitProcess,
         kPluginExitException, 4, ExitViaExitProcess},
        {"abort() at block 6", ASIOSTInt32LSB, 6, TP_CallsAbort, kPluginExitException, 3,
         ExitViaAbort},
        {"a GCC C++ throw at block 3", ASIOSTInt32LSB, 3, TP_GccCppThrow, kPluginExitException, 3,
         ExitViaAbort},
    };
    const long blocks = 12;
    for (const FaultCase& c : cases) {
        CAPTURE(std::string(c.name));
        TestDriverSession driver;
        TestPluginSession plugin;
        FillInputs(driver.config(), c.type);
        plugin.config().behaviour = TP_Invert;
        plugin.config().faultCall = TP_FaultInModifySamples;
        plugin.config().faultAtCall = c.faultAt;
        plugin.config().faultKind = c.kind;

        driver.config().blockCount = blocks;
        driver.config().pacing = TD_AsFastAsPossible;
        StartEngine();
        REQUIRE(WaitForBlocks(driver.record(), blocks));
        const PluginFault fault = EngineGetPluginFault();
        CHECK(fault.call == PluginCallModifySamples);
        CHECK(fault.exceptionCode == c.code);
        CHECK(fault.exitCode == c.exitCode);
        CHECK(fault.exitFunction == c.via);
        EngineShowPluginConfig();
        CloseEngine();

        for (long b = 0; b < blocks; ++b) {
            CAPTURE(b);
            // The faulting block gets its input again, never the half the plug-in had done.
            CHECK(ConvertedBlockIs(driver, b, b < c.faultAt));
        }
        CHECK(plugin.record().faultsRaised == 1);
        CHECK(plugin.CountCalls(TP_ModifySamples) == c.faultAt + 1);
        CHECK(plugin.CountCalls(TP_Config) == 0);
        CHECK(plugin.CountCalls(TP_Quit) == 0);
        CHECK(notices.faults == 1);
        CHECK(driver.record().liveInstances == 0);
        CHECK(driver.record().guardViolations == 0);
        // Still loaded: its code may still be reached until the process ends.
        CHECK(GetModuleHandleW(TestPluginSession::PluginPath().c_str()) != nullptr);
        CHECK(plugin.record().detachReason == 0);
    }
}

TEST_CASE("a fault while loading counts as a plug-in that could not be loaded") {
    struct LoadCase {
        const char* name;
        long faultCall;
        long kind;
        PluginCall call;
        DWORD code;
        DWORD exitCode;
    };
    const LoadCase cases[] = {
        {"winampDSPGetHeader2", TP_FaultInGetHeader, TP_AccessViolation, PluginCallGetHeader,
         EXCEPTION_ACCESS_VIOLATION, 0},
        {"getModule", TP_FaultInGetModule, TP_PrivilegedInstruction, PluginCallGetModule,
         EXCEPTION_PRIV_INSTRUCTION, 0},
        {"Init", TP_FaultInInit, TP_UnmaskedFloatingPoint, PluginCallInit,
         EXCEPTION_FLT_DIVIDE_BY_ZERO, 0},
        {"exit(3) in Init", TP_FaultInInit, TP_CallsExit, PluginCallInit, kPluginExitException, 3},
        {"ExitProcess(4) in Init", TP_FaultInInit, TP_CallsExitProcess, PluginCallInit,
         kPluginExitException, 4},
        {"abort() in Init", TP_FaultInInit, TP_CallsAbort, PluginCallInit, kPluginExitException, 3},
        // On this thread, twice: the second is caught only if the first left a guard page.
        {"a stack overflow in Init", TP_FaultInInit, TP_StackOverflow, PluginCallInit,
         EXCEPTION_STACK_OVERFLOW, 0},
        {"another stack overflow in Init, on the same thread", TP_FaultInInit, TP_StackOverflow,
         PluginCallInit, EXCEPTION_STACK_OVERFLOW, 0},
    };
    for (const LoadCase& c : cases) {
        CAPTURE(std::string(c.name));
        TestDriverSession driver;
        TestPluginSession plugin;
        plugin.config().behaviour = TP_Invert;  // would show if it were used at all
        plugin.config().faultCall = c.faultCall;
        plugin.config().faultKind = c.kind;
        driver.config().blockCount = 3;
        driver.config().pacing = TD_AsFastAsPossible;

        OpenEngine();
        CHECK(EngineGetPluginStatus().result == PluginFaulted);
        CHECK(EngineGetPluginStatus().fault.call == c.call);
        CHECK(EngineGetPluginFault().call == c.call);
        CHECK(EngineGetPluginFault().exceptionCode == c.code);
        CHECK(EngineGetPluginStatus().fault.exitCode == c.exitCode);
        EngineStart();
        REQUIRE(WaitForBlocks(driver.record(), 3));
        EngineShowPluginConfig();
        CloseEngine();

        for (long b = 0; b < 3; ++b) {
            CHECK(ConvertedBlockIs(driver, b, false));
        }
        CHECK(plugin.record().faultsRaised == 1);
        CHECK(plugin.CountCalls(TP_ModifySamples) == 0);
        CHECK(plugin.CountCalls(TP_Config) == 0);
        CHECK(plugin.CountCalls(TP_Quit) == 0);
        CHECK(notices.faults == 0);
        CHECK(GetModuleHandleW(TestPluginSession::PluginPath().c_str()) != nullptr);
    }
}

namespace {

// Posts WM_APP to the plug-in's Config window once it is up, so that it faults inside Config's
// modal loop on the thread that runs Config.
DWORD WINAPI PokeConfigWindow(void* parameter) {
    TestPluginRecord* record = static_cast<TestPluginRecord*>(parameter);
    for (int wait = 0; wait < 20000 && record->configWindow == nullptr; ++wait) {
        Sleep(1);
    }
    PostMessageW(record->configWindow, WM_APP, 0, 0);
    return 0;
}

}  // namespace

TEST_CASE("a fault in Config or in Quit: the engine goes on, and closes") {
    SUBCASE("inside Config's modal loop, whose dialog disabled the window") {
        TestDriverSession driver;
        TestPluginSession plugin;
        plugin.config().faultCall = TP_FaultInConfig;
        plugin.config().configModal = 3;
        StartEngine();
        REQUIRE(IsWindowEnabled(OwnerWindow()));
        HANDLE poke = CreateThread(nullptr, 0, PokeConfigWindow, &plugin.record(), 0, nullptr);
        REQUIRE(poke != nullptr);
        EngineShowPluginConfig();
        WaitForSingleObject(poke, INFINITE);
        CloseHandle(poke);
        CHECK(plugin.record().faultsRaised == 1);
        CHECK(EngineGetPluginFault().call == PluginCallConfig);
        CHECK(EngineGetPluginFault().exceptionCode == EXCEPTION_ACCESS_VIOLATION);
        CHECK(IsWindowEnabled(OwnerWindow()));
        CloseEngine();
        CHECK(notices.faults == 1);
        CHECK(plugin.CountCalls(TP_Quit) == 0);
        // The window that the unwound loop left behind; in the program it goes with the main
        // window.
        DestroyWindow(plugin.record().configWindow);
    }
    SUBCASE("Config") {
        TestDriverSession driver;
        TestPluginSession plugin;
        plugin.config().faultCall = TP_FaultInConfig;
        StartEngine();
        REQUIRE(WaitForBlocks(driver.record(), 3));
        EngineShowPluginConfig();
        CHECK(EngineGetPluginFault().call == PluginCallConfig);
        CHECK(EngineGetPluginFault().exceptionCode == EXCEPTION_ACCESS_VIOLATION);
        // At most the block that was inside the plug-in meanwhile reaches it still.
        const long processed = plugin.record().modifyCount;
        const long delivered = driver.record().blockCount;
        REQUIRE(WaitForBlocks(driver.record(), delivered + 5));
        CHECK(plugin.record().modifyCount <= processed + 1);
        EngineShowPluginConfig();
        CloseEngine();
        CHECK(plugin.CountCalls(TP_Config) == 1);
        CHECK(plugin.CountCalls(TP_Quit) == 0);
        CHECK(notices.faults == 1);
        CHECK(GetModuleHandleW(TestPluginSession::PluginPath().c_str()) != nullptr);
    }
    SUBCASE("a GCC C++ throw out of Config") {
        TestDriverSession driver;
        TestPluginSession plugin;
        plugin.config().faultCall = TP_FaultInConfig;
        plugin.config().faultKind = TP_GccCppThrow;
        StartEngine();
        EngineShowPluginConfig();
        CHECK(EngineGetPluginFault().call == PluginCallConfig);
        CHECK(EngineGetPluginFault().exceptionCode == kPluginExitException);
        CHECK(EngineGetPluginFault().exitFunction == ExitViaAbort);
        CloseEngine();
        CHECK(plugin.record().faultsRaised == 1);
        CHECK(plugin.CountCalls(TP_Quit) == 0);
        CHECK(notices.faults == 1);
    }
    SUBCASE("Quit") {
        TestDriverSession driver;
        TestPluginSession plugin;
        plugin.config().faultCall = TP_FaultInQuit;
        plugin.config().faultKind = TP_UncaughtCppException;
        REQUIRE(StreamAndClose(driver, 3));
        CHECK(plugin.CountCalls(TP_Quit) == 1);
        CHECK(plugin.record().faultsRaised == 1);
        CHECK(EngineGetPluginFault().call == PluginCallQuit);
        CHECK(EngineGetPluginFault().exceptionCode == 0xE06D7363ul);
        CHECK(driver.FindCall(TD_Release) >= 0);
        CHECK(notices.faults == 0);
        CHECK(GetModuleHandleW(TestPluginSession::PluginPath().c_str()) != nullptr);
    }
}

TEST_CASE("a plug-in slower than real time is counted, and the GUI is told once") {
    TestDriverSession driver;
    TestPluginSession plugin;
    driver.config().preferredSize = 64;  // a period of 1451 us
    plugin.config().busyMicroseconds = 3000;
    const long blocks = 40;
    REQUIRE(StreamAndClose(driver, blocks));
    CHECK(EngineGetSlowBlockCount() == blocks);
    CHECK(EngineGetBlockPeriodMicroseconds() == doctest::Approx(64 * 1e6 / 44100));
    CHECK(notices.slow == 1);
    CHECK(notices.slowFigure == kSlowBlocksToTell);
    // Slow is not faulty: every block went through the plug-in.
    CHECK(plugin.CountCalls(TP_ModifySamples) == blocks);
    CHECK(EngineGetPluginFault().call == PluginCallNone);
}

TEST_CASE("a thread of the plug-in's own that crashes or ends the process ends alone") {
    struct ThreadCase {
        const char* name;
        long kind;
        DWORD code;
        DWORD threadExitCode;
    };
    const ThreadCase cases[] = {
        {"an access violation", TP_AccessViolation, EXCEPTION_ACCESS_VIOLATION,
         EXCEPTION_ACCESS_VIOLATION},
        {"exit(3)", TP_CallsExit, kPluginExitException, 3},
        {"a GCC C++ throw", TP_GccCppThrow, kPluginExitException, 3},
    };
    for (const ThreadCase& c : cases) {
        CAPTURE(std::string(c.name));
        TestDriverSession driver;
        TestPluginSession plugin;
        FillInputs(driver.config(), ASIOSTInt32LSB);
        plugin.config().behaviour = TP_Invert;
        plugin.config().faultCall = TP_FaultInOwnThread;
        plugin.config().faultKind = c.kind;
        plugin.config().ownThreadDelayMs = 200;
        driver.config().pacing = TD_RealTime;
        StartEngine();
        REQUIRE(WaitFor([] { return notices.faults == 1; }, 10000));
        const PluginFault fault = EngineGetPluginFault();
        CHECK(fault.call == PluginCallOwnThread);
        CHECK(fault.exceptionCode == c.code);
        // The thread is gone, with the code of its fault; this thread and the driver's go on.
        HANDLE thread = plugin.record().ownThread;  // the plug-in runs in this process
        REQUIRE(thread != nullptr);
        CHECK(WaitForSingleObject(thread, 5000) == WAIT_OBJECT_0);
        DWORD exitCode = 0;
        GetExitCodeThread(thread, &exitCode);
        CHECK(exitCode == c.threadExitCode);
        CloseHandle(thread);
        const long delivered = driver.record().blockCount;
        REQUIRE(WaitForBlocks(driver.record(), delivered + 4));
        CloseEngine();
        // Switched off: the blocks after the fault pass through unchanged.
        const long last = driver.record().blockCount - 1;
        CHECK(ConvertedBlockIs(driver, last, false));
        CHECK(ConvertedBlockIs(driver, last - 1, false));
        CHECK(plugin.CountCalls(TP_Quit) == 0);
        CHECK(notices.faults == 1);
        CHECK(GetModuleHandleW(TestPluginSession::PluginPath().c_str()) != nullptr);
    }
}

namespace {

// What a close that skipped or abandoned the driver left for the test: the rest of the driver's
// teardown, once the test has let the stuck call return. An abandoned driver is one that the host
// library no longer calls, so the test calls the instance it took before the close.
void FinishDriverTeardown(TestDriverSession& driver, IASIO* instance, long stuckCall) {
    driver.config().releaseStuckCall = 1;
    PumpMessages(300);  // the abandoned step's thread returns from the driver
    if (stuckCall == TD_stop) {
        instance->disposeBuffers();
    }
    if (stuckCall != TD_Release) {
        // A driver that was only skipped is still the driver list's.
        if (asioDrivers->currentDriver() == instance) {
            asioDrivers->removeCurrentDriver();
        } else {
            instance->Release();
        }
    }
    CHECK(WaitFor([&] { return driver.record().liveInstances == 0; }, 5000));
}

}  // namespace

TEST_CASE("a block stuck inside the plug-in: told after 2 s, and the close does not wait for it") {
    struct StuckCase {
        const char* name;
        bool closeBeforeNotice;  // the close comes while the watchdog still waits
    };
    const StuckCase cases[] = {{"closed after the notice", false},
                               {"closed at once, before the notice", true}};
    for (const StuckCase& c : cases) {
        CAPTURE(std::string(c.name));
        TestDriverSession driver;
        TestPluginSession plugin;
        plugin.config().faultCall = TP_FaultInModifySamples;
        plugin.config().faultKind = TP_Hangs;
        plugin.config().faultAtCall = 3;
        driver.config().pacing = TD_RealTime;
        StartEngine();
        IASIO* instance = asioDrivers->currentDriver();
        REQUIRE(WaitFor([&] { return plugin.record().hangsEntered == 1; }, 5000));
        const ULONGLONG stuckAt = GetTickCount64();
        if (!c.closeBeforeNotice) {
            REQUIRE(WaitFor([] { return notices.faults == 1; }, 5000));
            CHECK(GetTickCount64() - stuckAt >= kPluginHangMilliseconds - 200);
        }
        const ULONGLONG closeAt = GetTickCount64();
        CloseEngine();
        const ULONGLONG closed = GetTickCount64();
        CHECK(closed - closeAt <= kPluginHangMilliseconds + 1000);
        CHECK(notices.faults == 1);
        CHECK(WatchdogStuckCall() == PluginCallModifySamples);
        CHECK(EngineGetPluginFault().call == PluginCallModifySamples);
        CHECK(EngineGetPluginFault().exceptionCode == kPluginHangException);
        CHECK(EngineExitCode() == kExitPluginStuck);
        // Stopping, disposing of and releasing the driver would each wait for the stuck thread.
        CHECK(driver.FindCall(TD_stop) < 0);
        CHECK(driver.FindCall(TD_disposeBuffers) < 0);
        CHECK(plugin.CountCalls(TP_Quit) == 0);

        plugin.config().releaseHangs = 1;
        FinishDriverTeardown(driver, instance, TD_getChannels);
    }
}

TEST_CASE("a driver whose stop, disposeBuffers or Release never returns is left after 5 s") {
    const long stuckCalls[] = {TD_stop, TD_disposeBuffers, TD_Release};
    for (long stuck : stuckCalls) {
        CAPTURE(stuck);
        TestDriverSession driver;
        TestPluginSession plugin;
        driver.config().stuckCall = stuck;
        driver.config().pacing = TD_RealTime;
        StartEngine();
        IASIO* instance = asioDrivers->currentDriver();
        REQUIRE(WaitForBlocks(driver.record(), 3));
        const ULONGLONG closeAt = GetTickCount64();
        CloseEngine();
        const ULONGLONG took = GetTickCount64() - closeAt;
        CHECK(took >= kDriverStepMilliseconds - 100);
        CHECK(took <= kDriverStepMilliseconds + 1500);
        CHECK(driver.record().stuckCallEntered == 1);
        CHECK(EngineExitCode() == kExitDriverStuck);
        // The rest of the close went on: a healthy plug-in still quits (and saves its settings).
        CHECK(plugin.CountCalls(TP_Quit) == 1);
        CHECK(plugin.record().quitReturned == 1);
        // The driver is not called again after the step it did not return from.
        if (stuck == TD_stop) {
            CHECK(driver.FindCall(TD_disposeBuffers) < 0);
        }
        if (stuck != TD_Release) {
            CHECK(driver.record().releaseCalls == 0);
        }
        FinishDriverTeardown(driver, instance, stuck);
    }
}
