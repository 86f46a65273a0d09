// The real Kelvan.exe with a test plug-in that faults in one of its calls (or tries to end the
// program there, or on a thread of its own crashes), leaves the floating-point state changed, or
// runs slower than real time. The program survives, tells the
// user once, keeps the audio going (unprocessed after a fault), no longer opens Config, and
// closes in order with exit code 0.
#include <doctest/doctest.h>
#include <windows.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "tests/support/BlockCheck.h"
#include "tests/support/ConvertedBlockCheck.h"
#include "KelvanProcess.h"
#include "tests/support/TestSupport.h"

namespace {

// ---- what the outputs should hold -----------------------------------------------------------

// The hash the test driver keeps of output channel c of every block, as it should be.
unsigned long ExpectedHash(const TestDriverConfig& config, int channel, long block,
                           bool inverted) {
    std::vector<unsigned char> bytes(static_cast<size_t>(config.preferredSize) * 4);
    for (long i = 0; i < config.preferredSize; ++i) {
        unsigned long sample =
            ExpectedInt32Output(config, channel, block * config.preferredSize + i, inverted);
        std::memcpy(&bytes[static_cast<size_t>(i) * 4], &sample, 4);  // Int32LSB
    }
    return TestOutputHash(bytes.data(), static_cast<long>(bytes.size()));
}

// Floats that rounding mode, precision, flush-to-zero and unmasked exceptions would each change
// or trip over: values a hair below a 16-bit step, with more bits than 24, exact steps, full
// scale and beyond, denormals, infinities and NaN, among pseudo-random ones.
double FloatSample(long index) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const double specials[] = {
        (12345.0 + 0.9999999) / 32768.0, -(12345.0 + 0.9999999) / 32768.0,
        (100.0 + 0.5) / 32768.0,          -(100.0 + 0.5) / 32768.0,
        (1.0 + 1.0 / 1099511627776.0) / 3.0, 1.0, -1.0, 1.5, -1.5, 0.999999999,
        1e-310, -1e-310, 1e-40, inf, -inf, nan, 0.0, -0.0, 7.0 / 32768.0};
    const long count = sizeof(specials) / sizeof(specials[0]);
    if (index % 3 == 0) {
        return specials[(index / 3) % count];
    }
    unsigned long x = static_cast<unsigned long>(index) * 2654435761ul;
    x ^= x >> 13;
    x *= 0x5bd1e995ul;
    x ^= x >> 15;
    return (static_cast<double>(x) / 4294967296.0) * 2.4 - 1.2;
}

void FillFloatInput(TestDriverConfig& config, int channel, ASIOSampleType type) {
    config.inputTypes[channel] = type;
    config.outputTypes[channel] = type;
    for (long i = 0; i < kTestSignalFrames; ++i) {
        double value = FloatSample(i * 2 + channel);
        if (type == ASIOSTFloat64LSB) {
            std::memcpy(&config.inputSignal[channel][i * 8], &value, 8);
        } else {
            float single = static_cast<float>(value);
            std::memcpy(&config.inputSignal[channel][i * 4], &single, 4);
        }
    }
}

// Recorded blocks of outputs 0 and 1 that differ from what the engine's own converters make of
// the input through a plug-in that leaves the block alone.
int MismatchedFloatBlocks(TestDriverSession& driver) {
    int mismatched = 0;
    for (long b = 0; b < kTestRecordedBlocks; ++b) {
        mismatched += ConvertedBlockIs(driver, b, false) ? 0 : 1;
    }
    return mismatched;
}

// The first number in a text, or -1.
long FirstNumber(const std::wstring& text) {
    size_t digit = text.find_first_of(L"0123456789");
    return digit == std::wstring::npos ? -1 : std::wcstol(text.c_str() + digit, nullptr, 10);
}

enum Notice { kNoNotice, kLoadNotice, kFaultNotice, kSlowNotice };

struct FaultE2ECase {
    const char* name;
    long faultCall;  // TestPluginFaultCall
    long faultKind;
    long faultAt;
    long changeFpuState;  // 1: leaves it changed after every block; 2: sets flush-to-zero once
    long busyMicroseconds;
    long configModal;  // 3: Config runs a modal loop like a dialog box's and faults inside it
    long preferredSize;
    ASIOSampleType types[2];  // of input and output 0, and of input and output 1
    Notice notice;
    const wchar_t* says;  // in the notice
    bool switchedOff;     // the plug-in is not called again after the fault
    long quitCalls;
    // The plug-in sets an unhandled-exception filter of its own that ends the process, and
    // starts its thread through a CreateThread the host does not see (TestPluginConfig::ownFilter).
    bool ownFilter = false;
    // Not 0: the plug-in subclasses the main window at Init, and its hook faults at this message.
    UINT hookFaultMessage = 0;
};

}  // namespace

TEST_CASE("a plug-in that faults, leaves the FPU changed or is too slow: the program goes on") {
    const ASIOSampleType kInt[2] = {ASIOSTInt32LSB, ASIOSTInt32LSB};
    const FaultE2ECase cases[] = {
        {"ModifySamples, access violation at block 10", TP_FaultInModifySamples,
         TP_AccessViolation, 10, 0, 0, 0, 512, {kInt[0], kInt[1]}, kFaultNotice,
         L"crashed in ModifySamples: exception 0xC0000005 (access violation)", true, 0},
        {"ModifySamples, divide by zero at block 10", TP_FaultInModifySamples,
         TP_IntegerDivideByZero, 10, 0, 0, 0, 512, {kInt[0], kInt[1]}, kFaultNotice,
         L"crashed in ModifySamples: exception 0xC0000094 (integer division by zero)", true, 0},
        {"ModifySamples, stack overflow at block 10", TP_FaultInModifySamples, TP_StackOverflow,
         10, 0, 0, 0, 512, {kInt[0], kInt[1]}, kFaultNotice,
         L"crashed in ModifySamples: exception 0xC00000FD", true, 0},
        {"Config", TP_FaultInConfig, TP_AccessViolation, 0, 0, 0, 0, 512, {kInt[0], kInt[1]},
         kFaultNotice, L"crashed in Config: exception 0xC0000005", true, 0},
        {"Config, inside its modal loop", TP_FaultInConfig, TP_PrivilegedInstruction, 0, 0, 0, 3,
         512, {kInt[0], kInt[1]}, kFaultNotice,
         L"crashed in Config: exception 0xC0000096 (privileged instruction)", true, 0},
        {"Init", TP_FaultInInit, TP_AccessViolation, 0, 0, 0, 0, 512, {kInt[0], kInt[1]},
         kLoadNotice, L"The plug-in crashed in Init: exception 0xC0000005", true, 0},
        {"getModule", TP_FaultInGetModule, TP_IllegalInstruction, 0, 0, 0, 0, 512,
         {kInt[0], kInt[1]}, kLoadNotice,
         L"The plug-in crashed in getModule: exception 0xC000001D (illegal instruction)", true,
         0},
        {"winampDSPGetHeader2", TP_FaultInGetHeader, TP_AccessViolation, 0, 0, 0, 0, 512,
         {kInt[0], kInt[1]}, kLoadNotice, L"The plug-in crashed in winampDSPGetHeader2", true,
         0},
        {"Quit", TP_FaultInQuit, TP_AccessViolation, 0, 0, 0, 0, 512, {kInt[0], kInt[1]},
         kNoNotice, nullptr, false, 1},
        // What would end the process: a call of the plug-in's own, or the std::terminate of its
        // GCC runtime after a C++ exception that nothing catches.
        {"ModifySamples, a GCC C++ throw at block 10", TP_FaultInModifySamples, TP_GccCppThrow,
         10, 0, 0, 0, 512, {kInt[0], kInt[1]}, kFaultNotice,
         L"tried to end the program in ModifySamples: it called abort (exit code 3", true, 0},
        {"ModifySamples, exit(3) at block 10", TP_FaultInModifySamples, TP_CallsExit, 10, 0, 0, 0,
         512, {kInt[0], kInt[1]}, kFaultNotice,
         L"tried to end the program in ModifySamples: it called exit (exit code 3)", true, 0},
        {"ModifySamples, ExitProcess(4) at block 10", TP_FaultInModifySamples,
         TP_CallsExitProcess, 10, 0, 0, 0, 512, {kInt[0], kInt[1]}, kFaultNotice,
         L"tried to end the program in ModifySamples: it called ExitProcess (exit code 4)", true,
         0},
        {"ModifySamples, abort() at block 10", TP_FaultInModifySamples, TP_CallsAbort, 10, 0, 0,
         0, 512, {kInt[0], kInt[1]}, kFaultNotice,
         L"tried to end the program in ModifySamples: it called abort (exit code 3", true, 0},
        {"Config, a GCC C++ throw", TP_FaultInConfig, TP_GccCppThrow, 0, 0, 0, 0, 512,
         {kInt[0], kInt[1]}, kFaultNotice,
         L"tried to end the program in Config: it called abort (exit code 3", true, 0},
        {"Init, exit(3)", TP_FaultInInit, TP_CallsExit, 0, 0, 0, 0, 512, {kInt[0], kInt[1]},
         kLoadNotice, L"The plug-in tried to end the program in Init: it called exit (exit code 3)",
         true, 0},
        {"Init, ExitProcess(4)", TP_FaultInInit, TP_CallsExitProcess, 0, 0, 0, 0, 512,
         {kInt[0], kInt[1]}, kLoadNotice,
         L"The plug-in tried to end the program in Init: it called ExitProcess (exit code 4)",
         true, 0},
        {"Init, abort()", TP_FaultInInit, TP_CallsAbort, 0, 0, 0, 0, 512, {kInt[0], kInt[1]},
         kLoadNotice, L"The plug-in tried to end the program in Init: it called abort (exit code 3",
         true, 0},
        // A thread of the plug-in's own crashes 1 s after Init: that thread ends, and the rest
        // goes on without the plug-in.
        {"a crash on a thread of its own", TP_FaultInOwnThread, TP_AccessViolation, 0, 0, 0, 0,
         512, {kInt[0], kInt[1]}, kFaultNotice,
         L"crashed on a thread of its own: exception 0xC0000005 (access violation)", true, 0},
        // Code of its own that the program's message loop reaches: a window's timer handler,
        // a timer procedure. Its windows are hidden and their timers killed.
        {"a window's timer handler", TP_FaultInWindowTimer, TP_AccessViolation, 10, 0, 0, 0, 512,
         {kInt[0], kInt[1]}, kFaultNotice,
         L"crashed in its code for a window of class \"KelvanTestClock\", handling message "
         L"0x00000113 (WM_TIMER): exception 0xC0000005 (access violation)",
         true, 0},
        // Its subclass of the main window crashes: when the window is first placed on the screen
        // (before the loop runs), and at a paint the loop dispatches. The program takes its
        // window back.
        {"its hook on the main window, at WM_MOVE", TP_NoFault, TP_AccessViolation, 0, 0, 0, 0,
         512, {kInt[0], kInt[1]}, kFaultNotice,
         L"crashed in code of its own on Kelvan's window thread", true, 0, false, WM_MOVE},
        {"its hook on the main window, at WM_PAINT", TP_NoFault, TP_IllegalInstruction, 0, 0, 0,
         0, 512, {kInt[0], kInt[1]}, kFaultNotice,
         L"crashed in its code for a window of class \"Zel_", true, 0, false, WM_PAINT},
        {"a timer procedure", TP_FaultInTimerProc, TP_IllegalInstruction, 10, 0, 0, 0, 512,
         {kInt[0], kInt[1]}, kFaultNotice,
         L"crashed in a timer procedure of its own (WM_TIMER): exception 0xC000001D", true, 0},
        // A thread the plug-in started with its C runtime crashes inside that runtime: neither
        // the faulting address nor the runtime's start address lies in the plug-in.
        {"a crash inside the runtime on a _beginthreadex thread", TP_FaultInRuntimeThread,
         TP_AccessViolation, 0, 0, 0, 0, 512, {kInt[0], kInt[1]}, kFaultNotice,
         L"crashed on a thread of its own: exception 0xC0000005 (access violation)", true, 0},
        // Its own unhandled-exception filter, which would end the process, stays behind the
        // host's handling of its threads.
        {"a crash on a thread of its own, behind a filter of its own", TP_FaultInOwnThread,
         TP_AccessViolation, 0, 0, 0, 0, 512, {kInt[0], kInt[1]}, kFaultNotice,
         L"crashed on a thread of its own: exception 0xC0000005 (access violation)", true, 0,
         true},
        {"FPU state changed, Float32LSB in one pass", TP_NoFault, 0, 0, 1, 0, 0, 512,
         {ASIOSTFloat32LSB, ASIOSTFloat32LSB}, kNoNotice, nullptr, false, 1},
        {"FPU state changed, Float32LSB and Float64LSB", TP_NoFault, 0, 0, 1, 0, 0, 512,
         {ASIOSTFloat32LSB, ASIOSTFloat64LSB}, kNoNotice, nullptr, false, 1},
        // Its own state is its own: set at its first block, found at its tenth, while the
        // engine's conversions keep the engine's.
        {"flush-to-zero set at the first block", TP_NoFault, 0, 0, 2, 0, 0, 512,
         {ASIOSTFloat32LSB, ASIOSTFloat64LSB}, kNoNotice, nullptr, false, 1},
        {"slower than real time", TP_NoFault, 0, 0, 0, 3000, 0, 64, {kInt[0], kInt[1]},
         kSlowNotice, L"slower than real time", false, 1},
    };
    for (const FaultE2ECase& c : cases) {
        CAPTURE(std::string(c.name));
        const bool floats = c.types[0] != ASIOSTInt32LSB;
        TestDriverSession driver;
        driver.config().preferredSize = c.preferredSize;
        if (floats) {
            FillFloatInput(driver.config(), 0, c.types[0]);
            FillFloatInput(driver.config(), 1, c.types[1]);
        }
        TestPluginSession plugin;
        plugin.config().behaviour = floats ? TP_Identity : TP_Invert;
        plugin.config().faultCall = c.faultCall;
        plugin.config().faultKind = c.faultKind;
        plugin.config().faultAtCall = c.faultAt;
        plugin.config().changeFpuState = c.changeFpuState == 1 ? 1 : 0;
        plugin.config().flushToZeroAtFirst = c.changeFpuState == 2 ? 1 : 0;
        plugin.config().busyMicroseconds = c.busyMicroseconds;
        plugin.config().configModal = c.configModal;
        plugin.config().ownThreadDelayMs = 1000;
        plugin.config().ownFilter = c.ownFilter ? 1 : 0;
        plugin.config().subclassParent = c.hookFaultMessage != 0 ? 1 : 0;
        plugin.config().hookFaultMessage = static_cast<long>(c.hookFaultMessage);
        KelvanProcess kelvan(TestPluginSession::PluginPath().c_str());
        HWND window = kelvan.WaitForMainWindow();
        REQUIRE(window != nullptr);
        HWND config = KelvanProcess::FindChild(window, L"Config");
        REQUIRE(config != nullptr);

        if (c.faultCall == TP_FaultInConfig) {
            REQUIRE(WaitUntil([&] { return driver.record().blockCount >= 4; }));
            PostMessageW(config, BM_CLICK, 0, 0);
            if (c.configModal == 3) {
                REQUIRE(WaitUntil([&] { return plugin.record().configWindow != nullptr; }));
                CHECK_FALSE(IsWindowEnabled(window));
                PostMessageW(plugin.record().configWindow, WM_APP, 0, 0);
            }
        }
        if (c.notice != kNoNotice) {
            CAPTURE(plugin.record().clockTicks);
            CAPTURE(plugin.record().timerProcCalls);
            CAPTURE(plugin.record().hookCalls);
            CAPTURE(plugin.record().faultsRaised);
            HWND box = kelvan.WaitForOwnedWindow(window, L"#32770");
            REQUIRE(box != nullptr);
            std::wstring text = WindowText(GetDlgItem(box, 0xFFFF));
            CAPTURE(Narrow(text));
            CHECK(text.find(c.says) != std::wstring::npos);
            if (c.notice == kSlowNotice) {
                CHECK(FirstNumber(text) >= 8);
            } else {
                CHECK(text.find(L"Audio passes through unchanged.") != std::wstring::npos);
                CHECK(text.find(PluginFileIn(kelvan.Directory())) != std::wstring::npos);
            }
            PostMessageW(box, WM_COMMAND, IDOK, 0);
            CHECK(WaitUntil([&] { return !IsWindow(box); }));
        }
        // The window can be used and closed, also after a fault inside Config's modal loop.
        CHECK(IsWindowEnabled(window));

        // The process lives on and blocks keep coming: unprocessed after a fault, through the
        // plug-in otherwise.
        REQUIRE(WaitUntil([&] { return driver.record().blockCount >= kTestRecordedBlocks; }));
        if (floats) {
            CHECK(MismatchedFloatBlocks(driver) == 0);
        } else if (c.hookFaultMessage == 0 && c.faultCall != TP_FaultInConfig &&
                   c.faultCall != TP_FaultInOwnThread &&
                   c.faultCall != TP_FaultInRuntimeThread &&
                   c.faultCall != TP_FaultInWindowTimer && c.faultCall != TP_FaultInTimerProc) {
            for (long b = 0; b < kTestRecordedBlocks; ++b) {
                CAPTURE(b);
                bool processed = c.faultCall == TP_FaultInModifySamples ? b < c.faultAt
                                                                        : !c.switchedOff;
                CHECK(RecordedBlockIs(driver, b, processed));
            }
        }
        const long later = driver.record().blockCount;
        REQUIRE(WaitUntil([&] { return driver.record().blockCount >= later + 8; }));
        if (!floats) {
            for (long b = later; b < later + 8; ++b) {
                CAPTURE(b);
                for (int channel = 0; channel < 2; ++channel) {
                    CHECK(driver.record().blocks[b].outputHash[channel] ==
                          ExpectedHash(driver.config(), channel, b, !c.switchedOff));
                }
            }
        }

        if (c.switchedOff) {
            // Config is off, and a press that reaches the window all the same does nothing.
            CHECK_FALSE(IsWindowEnabled(config));
            const int configCalls = plugin.CountCalls(TP_Config);
            const long hookCalls = plugin.record().hookCalls;
            DWORD_PTR answer = 0;
            CHECK(SendMessageTimeoutW(window, WM_COMMAND, MAKEWPARAM(0, BN_CLICKED),
                                      reinterpret_cast<LPARAM>(config), SMTO_BLOCK, 5000,
                                      &answer));
            CHECK(plugin.CountCalls(TP_Config) == configCalls);
            // The program took its window back from the plug-in's subclass.
            CHECK(plugin.record().hookCalls == hookCalls);
            CHECK(plugin.record().faultsRaised == 1);
            if (c.faultCall == TP_FaultInWindowTimer) {
                CHECK_FALSE(IsWindowVisible(plugin.record().clockWindow));
            }
            // Its timer was killed: no tick more came to its code.
            const long ticks = plugin.record().clockTicks + plugin.record().timerProcCalls;
            Sleep(300);
            CHECK(plugin.record().clockTicks + plugin.record().timerProcCalls == ticks);
        } else {
            CHECK(IsWindowEnabled(config));
            CHECK(plugin.CountCalls(TP_ModifySamples) >= later + 8);
        }

        CHECK(plugin.record().pluginFilterCalls == 0);

        CloseAndExpectCleanExit(kelvan, window);
        // Every block after the first found the state the plug-in had left.
        if (c.changeFpuState == 1) {
            CHECK(plugin.record().fpuStateLost == 0);
        }
        if (c.changeFpuState == 2) {
            CHECK((plugin.record().mxcsrAtTenth & 0x8000) != 0);
            CHECK(plugin.record().flushToZeroFound == plugin.record().modifyCount - 1);
        }
        CheckDriverTornDownInOrder(driver);
        CHECK(plugin.CountCalls(TP_Quit) == c.quitCalls);
        // A plug-in that faulted anywhere stays loaded until the process ends; others are
        // unloaded by FreeLibrary.
        const bool faulted = c.faultCall != TP_NoFault || c.hookFaultMessage != 0;
        CHECK(plugin.record().detachReason == (faulted ? 2 : 1));
    }
}

TEST_CASE("a plug-in or a driver that never returns: a close ends the program within 10 s") {
    const long kNoDriverCall = -1;
    struct StuckCase {
        const char* name;
        long faultCall;    // TestPluginFaultCall that never returns, from its faultAt-th call
        long faultAt;
        long driverCall;   // TestDriverCall that never returns
        const wchar_t* says;  // in the notice that comes before the close, or null for none
        bool ownedNotice;  // the main window shows it; else a box of its own (the window's
                           // thread is the stuck one)
        DWORD exitCode;
        long quitCalls;
    };
    const StuckCase cases[] = {
        {"ModifySamples at block 10", TP_FaultInModifySamples, 10, kNoDriverCall,
         L"stopped responding in ModifySamples", true, 20, 0},
        {"Config", TP_FaultInConfig, 0, kNoDriverCall, L"has not returned from Config", false, 20,
         0},
        {"Quit", TP_FaultInQuit, 0, kNoDriverCall, nullptr, false, 20, 1},
        {"the driver's stop", TP_NoFault, 0, TD_stop, nullptr, false, 21, 1},
        {"the driver's Release", TP_NoFault, 0, TD_Release, nullptr, false, 21, 1},
    };
    for (const StuckCase& c : cases) {
        CAPTURE(std::string(c.name));
        TestDriverSession driver;
        driver.config().stuckCall = c.driverCall;
        TestPluginSession plugin;
        plugin.config().faultCall = c.faultCall;
        plugin.config().faultKind = TP_Hangs;
        plugin.config().faultAtCall = c.faultAt;
        KelvanProcess kelvan(TestPluginSession::PluginPath().c_str());
        HWND window = kelvan.WaitForMainWindow();
        REQUIRE(window != nullptr);
        REQUIRE(WaitUntil([&] { return driver.record().blockCount >= 4; }));
        if (c.faultCall == TP_FaultInConfig) {
            PostMessageW(KelvanProcess::FindChild(window, L"Config"), BM_CLICK, 0, 0);
        }
        HWND box = nullptr;
        if (c.says != nullptr) {
            box = kelvan.WaitForOwnedWindow(c.ownedNotice ? window : nullptr, L"#32770");
            REQUIRE(box != nullptr);
            std::wstring text = WindowText(GetDlgItem(box, 0xFFFF));
            CAPTURE(Narrow(text));
            CHECK(text.find(c.says) != std::wstring::npos);
            CHECK(text.find(L"exit code 20") != std::wstring::npos);
            if (c.ownedNotice) {
                CHECK(text.find(L"No audio flows while") != std::wstring::npos);
            } else {
                // Its close button (WM_CLOSE) is Cancel: it ends Kelvan.
                CHECK(text.find(L"Cancel ends Kelvan now") != std::wstring::npos);
            }
        }
        // Closed as the run tool closes it: its other windows first, then the main window.
        const ULONGLONG closeAt = GetTickCount64();
        if (box != nullptr) {
            PostMessageW(box, WM_CLOSE, 0, 0);
        }
        PostMessageW(window, WM_CLOSE, 0, 0);
        DWORD exitCode = 12345;
        REQUIRE(kelvan.WaitForExit(&exitCode, 10000));
        CHECK(GetTickCount64() - closeAt <= 10000);
        CHECK(exitCode == c.exitCode);
        CHECK(plugin.CountCalls(TP_Quit) == c.quitCalls);
        if (c.faultCall == TP_FaultInModifySamples) {
            // Stopping the driver would have waited for the block inside the plug-in.
            CHECK(driver.FindCall(TD_stop) < 0);
        }
        if (c.faultCall == TP_FaultInQuit) {
            CheckDriverTornDownInOrder(driver);
        }
        if (c.driverCall != kNoDriverCall) {
            CHECK(driver.record().stuckCallEntered == 1);
            // A healthy plug-in still quit in full.
            CHECK(plugin.record().quitReturned == 1);
        }
    }
}

TEST_CASE("an Init that never returns: a box of the program's own asks, and closing it ends it") {
    TestDriverSession driver;
    TestPluginSession plugin;
    plugin.config().faultCall = TP_FaultInInit;
    plugin.config().faultKind = TP_Hangs;
    KelvanProcess kelvan(TestPluginSession::PluginPath().c_str());
    HWND box = kelvan.WaitForOwnedWindow(nullptr, L"#32770");
    REQUIRE(box != nullptr);
    std::wstring text = WindowText(GetDlgItem(box, 0xFFFF));
    CAPTURE(Narrow(text));
    CHECK(text.find(L"has not returned from Init") != std::wstring::npos);
    CHECK(text.find(L"Cancel ends Kelvan now (exit code 20).") != std::wstring::npos);
    // The set-up never got as far as opening the driver.
    CHECK(driver.FindCall(TD_init) < 0);
    PostMessageW(box, WM_CLOSE, 0, 0);
    DWORD exitCode = 12345;
    REQUIRE(kelvan.WaitForExit(&exitCode, 10000));
    CHECK(exitCode == 20);
    // Why it ended is written beside the program too.
    const std::string log = ProgramEndLog(kelvan);
    CAPTURE(log);
    CHECK(log.find(" Kelvan ends, as chosen, while its effect plug-in has not returned from Init "
                   "(exit code 20).\r\n") != std::string::npos);
}

TEST_CASE("a window that the plug-in leaves open at Quit goes before its library does") {
    TestDriverSession driver;
    TestPluginSession plugin;
    plugin.config().leaveWindowAtQuit = 1;
    KelvanProcess kelvan(TestPluginSession::PluginPath().c_str());
    HWND window = kelvan.WaitForMainWindow();
    REQUIRE(window != nullptr);
    REQUIRE(WaitUntil([&] { return driver.record().blockCount >= 4; }));
    REQUIRE(IsWindow(plugin.record().leftWindow));
    // The window is owned by the main window, whose end would otherwise send it WM_DESTROY in
    // code that is no longer there.
    CloseAndExpectCleanExit(kelvan, window);
    CHECK(plugin.record().leftWindowDestroyed == 1);
    CHECK(plugin.record().detachReason == 1);
}

TEST_CASE("a driver whose stop hangs at a reset: the window answers, is told, and closes in 10 s") {
    TestDriverSession driver;
    driver.config().stuckCall = TD_stop;
    driver.config().resetAtBlock = 8;
    driver.config().sizeAfterReset = 256;
    TestPluginSession plugin;
    KelvanProcess kelvan(TestPluginSession::PluginPath().c_str());
    HWND window = kelvan.WaitForMainWindow();
    REQUIRE(window != nullptr);
    REQUIRE(WaitUntil([&] { return driver.record().stuckCallEntered == 1; }));

    // While the reset waits for the driver, the window answers what is sent to it.
    const ULONGLONG sentAt = GetTickCount64();
    DWORD_PTR answer = 0;
    CHECK(SendMessageTimeoutW(window, WM_NULL, 0, 0, SMTO_NORMAL, 6000, &answer) != 0);
    CHECK(GetTickCount64() - sentAt <= 6000);
    HWND box = kelvan.WaitForOwnedWindow(window, L"#32770");
    REQUIRE(box != nullptr);
    std::wstring text = WindowText(GetDlgItem(box, 0xFFFF));
    CAPTURE(Narrow(text));
    CHECK(text.find(L"asked to be set up again, and Kelvan could not do it.") !=
          std::wstring::npos);
    CHECK(text.find(L"did not return from stop within 5 s; no audio flows.") !=
          std::wstring::npos);
    CHECK(text.find(L"exit code 21") != std::wstring::npos);
    PostMessageW(box, WM_COMMAND, IDOK, 0);
    CHECK(WaitUntil([&] { return !IsWindow(box); }));
    // The window still works: About opens and closes.
    PostMessageW(KelvanProcess::FindChild(window, L"About"), BM_CLICK, 0, 0);
    HWND about = kelvan.WaitForOwnedWindow(window, L"#32770");
    REQUIRE(about != nullptr);
    PostMessageW(about, WM_COMMAND, IDOK, 0);
    CHECK(WaitUntil([&] { return !IsWindow(about); }));

    const ULONGLONG closeAt = GetTickCount64();
    PostMessageW(window, WM_CLOSE, 0, 0);
    DWORD exitCode = 12345;
    REQUIRE(kelvan.WaitForExit(&exitCode, 10000));
    CHECK(GetTickCount64() - closeAt <= 10000);
    CHECK(exitCode == 21);
    const std::string log = ProgramEndLog(kelvan);
    CAPTURE(log);
    CHECK(log.find(" Kelvan closed without waiting for the audio driver, which had not returned "
                   "from stop within 5 s (exit code 21).\r\n") != std::string::npos);
    // Abandoned at the stop it did not return from: never called again, not even released.
    CHECK(driver.CountCalls(TD_stop) == 1);
    CHECK(driver.FindCall(TD_disposeBuffers) < 0);
    CHECK(driver.record().releaseCalls == 0);
    CheckDriverCallsFromOneThread(driver);
    // A healthy plug-in still quit in full.
    CHECK(plugin.record().quitReturned == 1);
}

TEST_CASE("a driver slow in each step of the close: the close still ends within 10 s") {
    // Each step alone is within its own bound; together they would take 12 s.
    TestDriverSession driver;
    driver.config().slowTeardownMilliseconds = 4000;
    TestPluginSession plugin;
    KelvanProcess kelvan(TestPluginSession::PluginPath().c_str());
    HWND window = kelvan.WaitForMainWindow();
    REQUIRE(window != nullptr);
    REQUIRE(WaitUntil([&] { return driver.record().blockCount >= 4; }));

    const ULONGLONG closeAt = GetTickCount64();
    PostMessageW(window, WM_CLOSE, 0, 0);
    DWORD exitCode = 12345;
    REQUIRE(kelvan.WaitForExit(&exitCode, 12000));
    CHECK(GetTickCount64() - closeAt <= 10000);
    CHECK(exitCode == 21);
    const std::string log = ProgramEndLog(kelvan);
    CAPTURE(log);
    CHECK(log.find(" Kelvan closed without waiting for the audio driver, which had not returned "
                   "from disposeBuffers within ") != std::string::npos);
    // The stop returned in its time; the disposeBuffers that got what was left was given up.
    CHECK(driver.CountCalls(TD_stop) == 1);
    CHECK(driver.CountCalls(TD_disposeBuffers) == 1);
    CHECK(driver.record().releaseCalls == 0);
    CheckDriverCallsFromOneThread(driver);
    CHECK(plugin.record().quitReturned == 1);
}

TEST_CASE("a driver whose init never returns: the window opens after 5 s and says so") {
    TestDriverSession driver;
    driver.config().stuckCall = TD_init;
    TestPluginSession plugin;
    KelvanProcess kelvan(TestPluginSession::PluginPath().c_str());
    HWND window = kelvan.WaitForMainWindow(15000);
    REQUIRE(window != nullptr);
    CHECK(driver.record().stuckCallEntered == 1);
    HWND box = kelvan.WaitForOwnedWindow(window, L"#32770");
    REQUIRE(box != nullptr);
    std::wstring text = WindowText(GetDlgItem(box, 0xFFFF));
    CAPTURE(Narrow(text));
    CHECK(text.find(L"Kelvan could not use the audio driver") != std::wstring::npos);
    CHECK(text.find(L"did not return from init within 5 s; no audio flows.") !=
          std::wstring::npos);
    PostMessageW(box, WM_COMMAND, IDOK, 0);
    CHECK(WaitUntil([&] { return !IsWindow(box); }));
    // The plug-in is on all the same: its Config opens.
    CHECK(IsWindowEnabled(KelvanProcess::FindChild(window, L"Config")));

    const ULONGLONG closeAt = GetTickCount64();
    PostMessageW(window, WM_CLOSE, 0, 0);
    DWORD exitCode = 12345;
    REQUIRE(kelvan.WaitForExit(&exitCode, 10000));
    CHECK(GetTickCount64() - closeAt <= 10000);
    CHECK(exitCode == 21);
    // Nothing was asked of the driver after the init it did not return from.
    CHECK(driver.CountCalls(TD_init) == 1);
    CHECK(driver.FindCall(TD_getChannels) < 0);
    CHECK(driver.FindCall(TD_createBuffers) < 0);
    CHECK(driver.record().releaseCalls == 0);
    CheckDriverCallsFromOneThread(driver);
    CHECK(plugin.record().quitReturned == 1);
}

TEST_CASE("an Init that takes 4 s: the program waits, then streams through the plug-in") {
    struct SlowCase {
        const char* name;
        bool pressOk;  // the user presses OK (wait) before the call returns
    };
    const SlowCase cases[] = {{"the box goes by itself", false}, {"OK pressed: it waits", true}};
    for (const SlowCase& c : cases) {
        CAPTURE(std::string(c.name));
        TestDriverSession driver;
        TestPluginSession plugin;
        plugin.config().behaviour = TP_Invert;
        plugin.config().faultCall = TP_FaultInInit;
        plugin.config().faultKind = TP_Hangs;
        KelvanProcess kelvan(TestPluginSession::PluginPath().c_str());
        REQUIRE(WaitUntil([&] { return plugin.record().hangsEntered == 1; }));
        const ULONGLONG enteredAt = GetTickCount64();
        HWND box = kelvan.WaitForOwnedWindow(nullptr, L"#32770");
        REQUIRE(box != nullptr);
        std::wstring text = WindowText(GetDlgItem(box, 0xFFFF));
        CAPTURE(Narrow(text));
        CHECK(text.find(L"has not returned from Init for 2 seconds") != std::wstring::npos);
        CHECK(text.find(L"OK waits for the plug-in.") != std::wstring::npos);
        CHECK(WindowText(GetDlgItem(box, IDOK)) == L"OK");
        CHECK(WindowText(GetDlgItem(box, IDCANCEL)) == L"Cancel");
        if (c.pressOk) {
            PostMessageW(box, WM_COMMAND, IDOK, 0);
            CHECK(WaitUntil([&] { return !IsWindow(box); }));
        }
        // Init sleeps 4 s in all, answering no message, and then succeeds.
        CHECK(GetTickCount64() - enteredAt < 4000);
        Sleep(static_cast<DWORD>(4000 - (GetTickCount64() - enteredAt)));
        plugin.config().releaseHangs = 1;
        CHECK(WaitUntil([&] { return !IsWindow(box); }));
        HWND window = kelvan.WaitForMainWindow();
        REQUIRE(window != nullptr);

        // As if nothing had happened: no notice, the plug-in on, its audio processed.
        REQUIRE(WaitUntil([&] { return driver.record().blockCount >= kTestRecordedBlocks; }));
        CHECK(kelvan.WaitForOwnedWindow(window, L"#32770", 300) == nullptr);
        CHECK(kelvan.WaitForOwnedWindow(nullptr, L"#32770", 300) == nullptr);
        CHECK(MismatchedBlocks(driver, true) == 0);
        CHECK(IsWindowEnabled(KelvanProcess::FindChild(window, L"Config")));
        CloseAndExpectCleanExit(kelvan, window);
        CheckDriverTornDownInOrder(driver);
        CHECK(plugin.CountCalls(TP_Quit) == 1);
        CHECK(plugin.record().detachReason == 1);
    }
}

TEST_CASE("a block that is 3 s inside the plug-in once: later resets and the close use the driver") {
    TestDriverSession driver;
    driver.config().sizeAfterReset = 256;
    TestPluginSession plugin;
    plugin.config().faultCall = TP_FaultInModifySamples;
    plugin.config().faultKind = TP_Hangs;
    plugin.config().faultAtCall = 10;
    KelvanProcess kelvan(TestPluginSession::PluginPath().c_str());
    HWND window = kelvan.WaitForMainWindow();
    REQUIRE(window != nullptr);
    REQUIRE(WaitUntil([&] { return plugin.record().hangsEntered == 1; }));
    const ULONGLONG enteredAt = GetTickCount64();
    HWND box = kelvan.WaitForOwnedWindow(window, L"#32770");
    REQUIRE(box != nullptr);
    CHECK(WindowText(GetDlgItem(box, 0xFFFF)).find(L"stopped responding in ModifySamples") !=
          std::wstring::npos);
    PostMessageW(box, WM_COMMAND, IDOK, 0);
    CHECK(WaitUntil([&] { return !IsWindow(box); }));
    const ULONGLONG since = GetTickCount64() - enteredAt;
    Sleep(since < 3000 ? static_cast<DWORD>(3000 - since) : 0);
    plugin.config().releaseHangs = 1;

    // The block returned: the blocks go on, past the plug-in that stays switched off, and a
    // reset the driver asks for afterwards is carried out.
    const long returnedAt = driver.record().blockCount;
    REQUIRE(WaitUntil([&] { return driver.record().blockCount >= returnedAt + 8; }));
    driver.config().resetAtBlock = driver.record().blockCount + 4;
    REQUIRE(WaitUntil([&] { return FirstBlockAfterReset(driver) >= 0; }));
    const long first = FirstBlockAfterReset(driver);
    REQUIRE(WaitUntil([&] { return driver.record().blockCount >= first + 8; }));
    CHECK(driver.CountCalls(TD_createBuffers) == 2);
    CHECK(driver.CountCalls(TD_start) == 2);
    CHECK(driver.record().blocks[first].frames == 256);
    long silentAtClose = 0;
    CHECK(WrongBlocksBeforeStop(driver, first, driver.record().blockCount, &silentAtClose) == 0);

    // Nothing is left behind: the close stops, disposes of and releases the driver, and ends
    // with 0; the plug-in that faulted gets no Quit and stays loaded.
    CloseAndExpectCleanExit(kelvan, window);
    CheckDriverTornDownInOrder(driver);
    CHECK(plugin.CountCalls(TP_Quit) == 0);
    CHECK(plugin.record().detachReason == 2);
}

TEST_CASE("a fault in the driver's own code ends the program, saying why in a box and a log") {
    TestDriverSession driver;
    driver.config().crashAtBlock = 20;
    TestPluginSession plugin;
    KelvanProcess kelvan(TestPluginSession::PluginPath().c_str());
    REQUIRE(kelvan.WaitForMainWindow() != nullptr);
    HWND box = kelvan.WaitForOwnedWindow(nullptr, L"#32770");
    REQUIRE(box != nullptr);
    CHECK(WindowText(box) == L"Kelvan");
    std::wstring text = WindowText(GetDlgItem(box, 0xFFFF));
    CAPTURE(Narrow(text));
    CHECK(text.find(L"Kelvan has to end: exception 0xC0000005 (access violation) at address 0x") ==
          0);
    CHECK(text.find(L" in testdriver.dll. Kelvan ends with exit code 0xC0000005.") !=
          std::wstring::npos);
    // The line is in the log before the box shows.
    const std::string log = ProgramEndLog(kelvan);
    CAPTURE(log);
    CHECK(log.find(" " + Narrow(text) + "\r\n") != std::string::npos);
    PostMessageW(box, WM_COMMAND, IDOK, 0);
    DWORD exitCode = 12345;
    REQUIRE(kelvan.WaitForExit(&exitCode, 10000));
    CHECK(exitCode == 0xC0000005);
    // The plug-in was not blamed: it never faulted and no notice said so.
    CHECK(plugin.record().faultsRaised == 0);
}
