// The real Kelvan.exe with test plug-ins that behave as public plug-ins do: they ask the player
// for its version and ini file, look ahead, stretch time, read a fixed 576 frames, show message
// boxes while they are loaded, and run modal loops in Config during which the window is pressed
// and closed.
#include <doctest/doctest.h>
#include <windows.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "tests/support/BlockCheck.h"
#include "KelvanProcess.h"
#include "tests/support/StreamCheck.h"
#include "tests/support/TestSupport.h"
#include "winamp/WinampDsp.h"

namespace {

std::string Ansi(const std::wstring& text) {
    int size = WideCharToMultiByte(CP_ACP, 0, text.c_str(), -1, nullptr, 0, nullptr, nullptr);
    std::string narrow(static_cast<size_t>(size > 0 ? size : 1), '\0');
    WideCharToMultiByte(CP_ACP, 0, text.c_str(), -1, &narrow[0], size, nullptr, nullptr);
    narrow.resize(narrow.size() - 1);
    return narrow;
}

void Click(HWND button) {
    PostMessageW(button, BM_CLICK, 0, 0);
}

// Everything posted to the program's GUI thread before this, and what that posted in turn, has
// been handled: the marker window of the plug-in's running Config has counted as many markers.
void SettleGuiThread(TestPluginSession& plugin) {
    for (int round = 0; round < 3; ++round) {
        long expected = plugin.record().markerCount + 1;
        REQUIRE(plugin.record().markerWindow != nullptr);
        PostMessageW(plugin.record().markerWindow, WM_APP, 0, 0);
        REQUIRE(WaitUntil([&] { return plugin.record().markerCount >= expected; }));
    }
}

// The two modal Configs of the test plug-in: its own window, or a message box over the main
// window. Each is waited for and closed the way a user would.
struct ModalConfig {
    const char* name;
    long mode;
};
const ModalConfig kOwnWindow = {"own window", 1};
const ModalConfig kMessageBox = {"message box", 2};

// Waits until the modal Config is up; answers the window to close it by.
HWND WaitForConfig(KelvanProcess& kelvan, TestPluginSession& plugin, HWND window, long mode) {
    if (mode == 1) {
        WaitUntil([&] { return plugin.record().configWindow != nullptr; });
        return plugin.record().configWindow;
    }
    HWND box = kelvan.WaitForOwnedWindow(window, L"#32770");
    if (box != nullptr && WindowText(box) != L"Test plug-in settings") {
        return nullptr;
    }
    return box;
}

void CloseConfig(HWND dialog, long mode) {
    if (mode == 1) {
        PostMessageW(dialog, WM_CLOSE, 0, 0);
    } else {
        PostMessageW(dialog, WM_COMMAND, IDOK, 0);
    }
}

// Driver stopped, its buffers disposed of and released, in that order; the plug-in quit once,
// after Config had returned, while its parent window still existed.
void CheckOrderlyTeardown(TestDriverSession& driver, TestPluginSession& plugin) {
    CheckDriverTornDownInOrder(driver);
    CHECK(plugin.CountCalls(TP_Quit) == 1);
    CHECK(plugin.record().configRunningAtQuit == 0);
    CHECK(plugin.record().parentValidAtQuit == 1);
}

// A window that answers the player's requests as the test says, for the plug-in on its own.
struct HostAnswers {
    LRESULT version;
    const char* iniFile;
    const wchar_t* iniFileW;
};
HostAnswers hostAnswers = {};

LRESULT CALLBACK HostProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_USER && lParam == IPC_GETVERSION) {
        return hostAnswers.version;
    }
    if (message == WM_USER && lParam == IPC_GETINIFILE) {
        return reinterpret_cast<LRESULT>(hostAnswers.iniFile);
    }
    if (message == WM_USER && lParam == IPC_GETINIFILEW) {
        return reinterpret_cast<LRESULT>(hostAnswers.iniFileW);
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

}  // namespace

TEST_CASE("the test plug-in that needs the player stays switched off without its answers") {
    wchar_t temp[MAX_PATH] = {};
    GetTempPathW(MAX_PATH, temp);
    std::wstring iniW = std::wstring(temp) + L"kelvan-realplugins-host.ini";
    std::string ini = Ansi(iniW);
    DeleteFileW(iniW.c_str());
    struct HostCase {
        const char* name;
        HostAnswers answers;
        bool switchedOn;
    };
    const HostCase cases[] = {
        {"no answers", {0, nullptr, nullptr}, false},
        {"too old for paths", {0x2899, ini.c_str(), iniW.c_str()}, false},
        {"version but no ini file", {0x5066, nullptr, iniW.c_str()}, false},
        {"a player", {0x5066, ini.c_str(), iniW.c_str()}, true},
    };
    WNDCLASSW windowClass = {};
    windowClass.lpfnWndProc = HostProc;
    windowClass.hInstance = GetModuleHandleW(nullptr);
    windowClass.lpszClassName = L"RealPluginsHost";
    RegisterClassW(&windowClass);
    for (const HostCase& c : cases) {
        CAPTURE(std::string(c.name));
        hostAnswers = c.answers;
        TestPluginSession plugin;
        plugin.config().behaviour = TP_NeedsPlayer;
        HMODULE library = LoadLibraryW(TestPluginSession::PluginPath().c_str());
        REQUIRE(library != nullptr);
        winampDSPGetHeaderType getHeader = reinterpret_cast<winampDSPGetHeaderType>(
            reinterpret_cast<void*>(GetProcAddress(library, "winampDSPGetHeader2")));
        REQUIRE((getHeader != nullptr));
        winampDSPModule* module = getHeader()->getModule(0);
        REQUIRE(module != nullptr);
        HWND host = CreateWindowExW(0, L"RealPluginsHost", L"", 0, 0, 0, 10, 10, nullptr, nullptr,
                                    GetModuleHandleW(nullptr), nullptr);
        REQUIRE(host != nullptr);
        module->hwndParent = host;
        module->hDllInstance = library;
        CHECK(module->Init(module) == 0);
        CHECK(plugin.record().playerAsked == 1);
        CHECK(plugin.record().playerVersion == c.answers.version);
        CHECK(plugin.record().switchedOn == (c.switchedOn ? 1 : 0));
        CHECK(plugin.record().narrowReadable[TP_IniFile] == (c.answers.iniFile != nullptr));
        CHECK(plugin.record().wideReadable[TP_IniFile] == (c.answers.iniFileW != nullptr));
        CHECK(plugin.record().narrowReadable[TP_PluginDirectory] == 0);

        short block[8] = {100, -100, 32767, -32768, 0, 1, -1, 5};
        const short inverted[8] = {-100, 100, -32767, -32768, 0, -1, 1, -5};
        short original[8];
        std::memcpy(original, block, sizeof(block));
        CHECK(module->ModifySamples(module, block, 4, 16, 2, 44100) == 4);
        CHECK(std::memcmp(block, c.switchedOn ? inverted : original, sizeof(block)) == 0);

        module->Quit(module);
        CHECK(plugin.record().settingsWritten == (c.switchedOn ? 1 : 0));
        CHECK(GetPrivateProfileIntW(L"Kelvan test plug-in", L"runs", 0, iniW.c_str()) ==
              (c.switchedOn ? 1 : 0));
        DestroyWindow(host);
        FreeLibrary(library);
        DeleteFileW(iniW.c_str());
    }
}

TEST_CASE("a plug-in that asks the player gets its version and readable paths, and switches on") {
    TestDriverSession driver;
    TestPluginSession plugin;
    plugin.config().behaviour = TP_NeedsPlayer;
    KelvanProcess kelvan(TestPluginSession::PluginPath().c_str());
    HWND window = kelvan.WaitForMainWindow();
    REQUIRE(window != nullptr);

    const TestPluginRecord& record = plugin.record();
    CHECK(record.playerAsked == 1);
    CHECK(record.playerVersion >= 0x2900);
    CHECK(record.playerVersion == 0x5066);
    CHECK(record.switchedOn == 1);
    // The program's folder is writable, so its settings are kept beside it.
    const std::wstring folder = kelvan.Directory();
    struct PathCase { TestPluginPlayerPath path; std::wstring expected; };
    const PathCase paths[] = {
        {TP_IniFile, folder + L"\\Kelvan.ini"},
        {TP_IniDirectory, folder},
        {TP_PluginDirectory, folder},
    };
    for (const PathCase& p : paths) {
        CAPTURE(Narrow(p.expected));
        CHECK(record.narrowReadable[p.path] == 1);
        CHECK(record.wideReadable[p.path] == 1);
        CHECK(std::string(record.narrowPaths[p.path]) == Ansi(p.expected));
        CHECK(std::wstring(record.widePaths[p.path]) == p.expected);
    }

    // From outside only numbers can be asked: the version, and a request the player does not
    // know, which gets the default answer.
    DWORD_PTR answer = 0;
    CHECK(SendMessageTimeoutW(window, WM_USER, 0, IPC_GETVERSION, SMTO_BLOCK, 5000, &answer));
    CHECK(answer == 0x5066);
    CHECK(SendMessageTimeoutW(window, WM_USER, 0, 337, SMTO_BLOCK, 5000, &answer));
    CHECK(answer == 0);

    REQUIRE(WaitUntil([&] { return driver.record().blockCount >= kTestRecordedBlocks; }));
    CHECK(MismatchedBlocks(driver, true) == 0);

    CloseAndExpectCleanExit(kelvan, window);
    CheckOrderlyTeardown(driver, plugin);
    // The pointer it kept stayed good to the end, and what is in the file, the plug-in wrote.
    CHECK(record.iniPointerSameAtQuit == 1);
    CHECK(record.settingsWritten == 1);
    CHECK(GetPrivateProfileIntW(L"Kelvan test plug-in", L"runs", 0,
                                (folder + L"\\Kelvan.ini").c_str()) == 1);
}

TEST_CASE("a plug-in that reads 576 frames of 64: every frame of every block comes back") {
    TestDriverSession driver;
    driver.config().preferredSize = 64;
    TestPluginSession plugin;
    plugin.config().readFrames = 576;
    KelvanProcess kelvan(TestPluginSession::PluginPath().c_str());
    HWND window = kelvan.WaitForMainWindow();
    REQUIRE(window != nullptr);
    REQUIRE(WaitUntil([&] { return driver.record().blockCount >= kTestRecordedBlocks; }));
    CHECK(MismatchedBlocks(driver, false) == 0);
    CHECK(plugin.record().readBlocks >= kTestRecordedBlocks);
    CloseAndExpectCleanExit(kelvan, window);
    CheckOrderlyTeardown(driver, plugin);
}

TEST_CASE("look-ahead and time-stretching plug-ins: the outputs carry the stream they give") {
    // Each plug-in gives a numbered stream; the recorded blocks must carry it as one stream:
    // silence while fewer than a block's worth wait, then every frame once and in order, the
    // oldest passed over only beyond two blocks' worth waiting.
    struct StreamCase {
        const char* name;
        long preferredSize;
        long zeroBlocks, partialBlocks, partialAnswer;
        long readFrames;
        std::vector<long> cycle;  // in blocks of preferredSize / 2 frames; empty: the frame count
        std::string lead, repeat;  // the blocks' pattern (see StreamCheck)
        long mostWaiting;          // in frames
        long skipped;              // frames passed over in the recorded blocks
    };
    const StreamCase cases[] = {
        // 370 frames do not make a block: silent until the first full answer, then on unbroken
        // with 370 frames more delay.
        {"answers 0 for 6 blocks, then 37 for 10, then n", 512, 6, 10, 37, 0, {},
         std::string(16, 'S'), ".", 370, 0},
        {"answers 0 for every recorded block", 256, kTestRecordedBlocks + 8, 0, 0, 0, {}, "",
         "S", 0, 0},
        {"reads 576 frames of 64, answers 0 for 3 blocks, 1 for 5, then n", 64, 3, 5, 1, 576, {},
         std::string(8, 'S'), ".", 5, 0},
        {"a stretcher at twice the speed: n/2", 256, 0, 0, 0, 0, {1}, "", "S.", 128, 0},
        {"a stretcher at half the speed: 2n", 256, 0, 0, 0, 0, {4}, "..", "D", 512,
         (kTestRecordedBlocks - 2) * 256},
        {"a tempo changer near 1x: 3n/2, n/2, 2n, 0, n", 256, 0, 0, 0, 0, {3, 1, 4, 0, 2}, "",
         ".", 256, 0},
    };
    for (const StreamCase& c : cases) {
        CAPTURE(std::string(c.name));
        TestDriverSession driver;
        driver.config().preferredSize = c.preferredSize;
        TestPluginSession plugin;
        std::vector<long> answers;
        for (long halves : c.cycle) {
            answers.push_back(halves * c.preferredSize / 2);
        }
        plugin.GiveNumberedStream(c.zeroBlocks, c.partialBlocks, c.partialAnswer, answers);
        plugin.config().readFrames = c.readFrames;
        KelvanProcess kelvan(TestPluginSession::PluginPath().c_str());
        HWND window = kelvan.WaitForMainWindow();
        REQUIRE(window != nullptr);
        REQUIRE(WaitUntil([&] { return driver.record().blockCount >= kTestRecordedBlocks; }));
        CHECK(driver.record().createdBufferSize == c.preferredSize);
        const std::vector<LONGLONG> given = StreamGivenPerBlock(plugin.record());
        REQUIRE(given.size() >= static_cast<size_t>(kTestRecordedBlocks));
        StreamCheck check(c.preferredSize);
        for (int b = 0; b < kTestRecordedBlocks; ++b) {
            check.AddBlock(driver.record().outputs[b][0], driver.record().outputs[b][1],
                           given[b]);
        }
        CHECK(check.Pattern() == RepeatPattern(c.lead, c.repeat, kTestRecordedBlocks));
        CHECK(check.foreignFrames == 0);
        CHECK(check.outOfOrderFrames == 0);
        CHECK(check.mixedBlocks == 0);
        CHECK(check.skipsInsideBlocks == 0);
        CHECK(check.silentWhileReady == 0);
        CHECK(check.mostWaiting == c.mostWaiting);
        CHECK(check.skippedFrames == c.skipped);
        if (c.readFrames > 0) {
            CHECK(plugin.record().readBlocks >= kTestRecordedBlocks);
        }
        CloseAndExpectCleanExit(kelvan, window);
        CheckOrderlyTeardown(driver, plugin);
    }
}

TEST_CASE("a message box while the plug-in loads comes first; then the window works") {
    struct NoticeCase {
        const char* name;
        bool atInit;          // else in getModule
        bool closeMeanwhile;  // WM_CLOSE reaches the hidden main window while the box is up
    };
    const NoticeCase cases[] = {
        {"getModule", false, false},
        {"Init", true, false},
        {"Init, closed meanwhile", true, true},
    };
    for (const NoticeCase& c : cases) {
        CAPTURE(std::string(c.name));
        TestDriverSession driver;
        TestPluginSession plugin;
        plugin.config().noticeAtGetModule = c.atInit ? 0 : 1;
        plugin.config().noticeAtInit = c.atInit ? 1 : 0;
        KelvanProcess kelvan(TestPluginSession::PluginPath().c_str());
        REQUIRE(kelvan.Started());

        HWND box = kelvan.WaitForOwnedWindow(nullptr, L"#32770");
        REQUIRE(box != nullptr);
        CHECK(WindowText(box) == L"Test plug-in notice");
        CHECK(plugin.record().noticesShown == 1);
        // The program waits on the box: nothing streams and the window is not shown yet.
        CHECK(driver.FindCall(TD_start) == -1);
        if (c.atInit) {
            HWND parent = plugin.record().parentAtInit;
            CHECK(GetWindow(box, GW_OWNER) == parent);
            CHECK_FALSE(IsWindowVisible(parent));
            if (c.closeMeanwhile) {
                // Both posts reach the same thread in this order: the close comes while the box
                // is up.
                PostMessageW(parent, WM_CLOSE, 0, 0);
            }
        } else {
            CHECK(GetWindow(box, GW_OWNER) == nullptr);
            CHECK(plugin.CountCalls(TP_Init) == 0);
        }
        PostMessageW(box, WM_COMMAND, IDOK, 0);

        if (c.closeMeanwhile) {
            DWORD exitCode = 12345;
            REQUIRE(kelvan.WaitForExit(&exitCode));
            CHECK(exitCode == 0);
            CHECK(plugin.CountCalls(TP_Init) == 1);
            CheckOrderlyTeardown(driver, plugin);
            continue;
        }
        HWND window = kelvan.WaitForMainWindow();
        REQUIRE(window != nullptr);
        REQUIRE(WaitUntil([&] { return driver.record().blockCount >= kTestRecordedBlocks; }));
        CHECK(MismatchedBlocks(driver, false) == 0);
        Click(KelvanProcess::FindChild(window, L"Config"));
        CHECK(WaitUntil([&] { return plugin.record().configReturns == 1; }));
        CHECK(plugin.record().noticesShown == 1);
        CloseAndExpectCleanExit(kelvan, window);
        CheckOrderlyTeardown(driver, plugin);
    }
}

TEST_CASE("a close during Config waits until Config returns, then ends cleanly") {
    struct CloseCase {
        const char* name;
        ModalConfig modal;
        int how;  // 0: WM_CLOSE, 1: Alt+F4, 2: Close in the system menu
    };
    const CloseCase cases[] = {
        {"WM_CLOSE", kOwnWindow, 0},
        {"Alt+F4", kOwnWindow, 1},
        {"system menu", kOwnWindow, 2},
        // A message box disables the window it belongs to, and the system then turns neither
        // Alt+F4 nor the system menu into a close: only WM_CLOSE still arrives.
        {"WM_CLOSE", kMessageBox, 0},
    };
    for (const CloseCase& c : cases) {
        CAPTURE(std::string(c.name));
        CAPTURE(std::string(c.modal.name));
        TestDriverSession driver;
        TestPluginSession plugin;
        plugin.config().configModal = c.modal.mode;
        KelvanProcess kelvan(TestPluginSession::PluginPath().c_str());
        HWND window = kelvan.WaitForMainWindow();
        REQUIRE(window != nullptr);

        Click(KelvanProcess::FindChild(window, L"Config"));
        HWND dialog = WaitForConfig(kelvan, plugin, window, c.modal.mode);
        REQUIRE(dialog != nullptr);
        if (c.how == 0) {
            PostMessageW(window, WM_CLOSE, 0, 0);
        } else if (c.how == 1) {
            // The context bit (29) says Alt is down; the default handling turns this into a close.
            PostMessageW(window, WM_SYSKEYDOWN, VK_F4, 0x203E0001);
            PostMessageW(window, WM_SYSKEYUP, VK_F4, 0xE03E0001);
        } else {
            PostMessageW(window, WM_SYSCOMMAND, SC_CLOSE, 0);
        }
        SettleGuiThread(plugin);

        // Remembered, not carried out: Config still runs, the window and the audio go on.
        DWORD exitCode = 12345;
        CHECK_FALSE(kelvan.WaitForExit(&exitCode, 0));
        CHECK(IsWindow(window));
        CHECK(plugin.record().configRunning == 1);
        CHECK(plugin.CountCalls(TP_Quit) == 0);
        CHECK(driver.FindCall(TD_stop) == -1);
        long blocks = driver.record().blockCount;
        CHECK(WaitUntil([&] { return driver.record().blockCount > blocks + 2; }));

        CloseConfig(dialog, c.modal.mode);
        REQUIRE(kelvan.WaitForExit(&exitCode));
        CHECK(exitCode == 0);
        CHECK(plugin.record().configReturns == 1);
        CHECK(plugin.FindCall(TP_Quit) > plugin.FindCall(TP_Config));
        CheckOrderlyTeardown(driver, plugin);
    }
}

TEST_CASE("pressing Config while Config runs does nothing; afterwards it opens again") {
    const ModalConfig cases[] = {kOwnWindow, kMessageBox};
    for (const ModalConfig& c : cases) {
        CAPTURE(std::string(c.name));
        TestDriverSession driver;
        TestPluginSession plugin;
        plugin.config().configModal = c.mode;
        KelvanProcess kelvan(TestPluginSession::PluginPath().c_str());
        HWND window = kelvan.WaitForMainWindow();
        REQUIRE(window != nullptr);
        HWND config = KelvanProcess::FindChild(window, L"Config");

        for (long round = 1; round <= 2; ++round) {
            CAPTURE(round);
            Click(config);
            HWND dialog = WaitForConfig(kelvan, plugin, window, c.mode);
            REQUIRE(dialog != nullptr);
            Click(config);
            Click(config);
            SettleGuiThread(plugin);
            CHECK(plugin.CountCalls(TP_Config) == round);
            CHECK(plugin.record().configRunning == 1);
            CloseConfig(dialog, c.mode);
            REQUIRE(WaitUntil([&] { return plugin.record().configReturns == round; }));
            CHECK(WaitUntil([&] { return !IsWindow(dialog); }));
        }

        CloseAndExpectCleanExit(kelvan, window);
        CHECK(plugin.CountCalls(TP_Config) == 2);
        CheckOrderlyTeardown(driver, plugin);
    }
}

TEST_CASE("a plug-in that asks the play state and position from every block; closed while it asks") {
    struct AskCase {
        const char* name;
        long pacing;
        double rate;
        double rateAfterChange;  // > 0: the driver announces it with sampleRateDidChange
    };
    // As fast as the driver can, a block is nearly always waiting for the window's answer when
    // the close comes. The position counts at the rate the driver runs at, also across a change.
    const AskCase cases[] = {{"real time", TD_RealTime, 44100.0, 0},
                             {"as fast as possible", TD_AsFastAsPossible, 44100.0, 0},
                             {"a driver at 48000 Hz only", TD_AsFastAsPossible, 48000.0, 0},
                             {"48000 Hz, then 96000 Hz announced", TD_AsFastAsPossible, 48000.0,
                              96000.0}};
    const long changeAtBlock = 12;
    for (const AskCase& c : cases) {
        CAPTURE(std::string(c.name));
        TestDriverSession driver;
        driver.config().pacing = c.pacing;
        driver.config().sampleRate = c.rate;
        if (c.rateAfterChange > 0) {
            driver.config().resetAtBlock = changeAtBlock;
            driver.config().resetSelector = kTestSampleRateDidChange;
            driver.config().rateAfterReset = c.rateAfterChange;
        }
        TestPluginSession plugin;
        plugin.config().behaviour = TP_Invert;
        plugin.config().askPlaybackFromBlocks = 1;
        KelvanProcess kelvan(TestPluginSession::PluginPath().c_str());
        HWND window = kelvan.WaitForMainWindow();
        REQUIRE(window != nullptr);
        REQUIRE(WaitUntil([&] { return driver.record().blockCount >= kTestRecordedBlocks; }));

        CloseAndExpectCleanExit(kelvan, window);
        CheckOrderlyTeardown(driver, plugin);
        if (c.rateAfterChange > 0) {
            // The input starts again with the stream after the reset: the blocks before it.
            for (long r = 0; r < changeAtBlock; ++r) {
                CHECK(RecordedBlockIs(driver, r, true));
            }
        } else {
            CHECK(MismatchedBlocks(driver, true) == 0);
        }
        const TestPluginRecord& record = plugin.record();
        const long asked = record.playbackAsks;
        CHECK(asked == record.modifyCount);
        CHECK(record.outputTimeBackwards == 0);
        // Playing while it streams; only the block the close found inside the plug-in may hear
        // that it no longer does. The position is the audio of the blocks before, each at the rate
        // the plug-in was told with it, which is the driver's.
        CHECK(record.notPlayingAnswers <= 1);
        const long frames = driver.config().preferredSize;
        long wrongPlaying = 0, wrongPosition = 0, wrongRate = 0;
        double seconds = 0;
        long b = 0;
        for (long i = 0; i < record.callCount && i < kTestPluginMaxCalls; ++i) {
            const TestPluginCallRecord& call = record.calls[i];
            if (call.call != TP_ModifySamples) {
                continue;
            }
            const double rate = c.rateAfterChange > 0 && b >= changeAtBlock ? c.rateAfterChange
                                                                            : c.rate;
            wrongRate += call.srate != static_cast<long>(rate) ? 1 : 0;
            if (b < asked - 1 && b < kTestPluginAnswerBlocks) {
                wrongPlaying += record.playingAnswers[b] != 1 ? 1 : 0;
                const long position = static_cast<long>(std::floor(seconds * 1000 + 1e-6));
                wrongPosition += record.outputTimeAnswers[b] != position ? 1 : 0;
            }
            seconds += static_cast<double>(frames) / rate;
            ++b;
        }
        CHECK(wrongPlaying == 0);
        CHECK(wrongPosition == 0);
        CHECK(wrongRate == 0);
        if (c.rateAfterChange > 0) {
            CHECK(driver.record().resetRounds == 1);
            CHECK(plugin.CountCalls(TP_Init) == 1);
            CHECK(b > changeAtBlock);
        }
    }
}
