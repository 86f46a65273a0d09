// The real Kelvan.exe with drivers that cannot be used, that ask to be set up again while audio
// flows, and whose reset fails: what the user is told, what still works, and the audio after a
// reset, read back from the test driver's record.
#include <doctest/doctest.h>
#include <windows.h>

#include <cstring>
#include <string>

#include "tests/support/BlockCheck.h"
#include "KelvanProcess.h"
#include "tests/support/TestSupport.h"

namespace {

// The notice box over the main window: its text, once it has been dismissed with OK.
std::wstring TakeNotice(KelvanProcess& kelvan, HWND window) {
    // An empty answer means that no box appeared. The callers' searches for expected words then
    // fail, so a missing notice shows up as a failed check.
    HWND box = kelvan.WaitForOwnedWindow(window, L"#32770");
    if (box == nullptr) {
        return std::wstring();
    }
    // Both texts are read before OK is posted, because the box and its controls are gone once it
    // is dismissed.
    std::wstring caption = WindowText(box);
    std::wstring text = WindowText(GetDlgItem(box, 0xFFFF));
    PostMessageW(box, WM_COMMAND, IDOK, 0);
    WaitUntil([&] { return !IsWindow(box); });
    // A box with another caption yields that caption in brackets instead of the text, so the
    // caller's checks fail and its captured text shows which box came up.
    return caption == L"Kelvan" ? text : L"(caption " + caption + L")";
}

// Config opens the plug-in's modal window and returns once it is closed.
void UseConfig(KelvanProcess& kelvan, TestPluginSession& plugin, HWND window, long round) {
    // The caller must have set configModal, so that the plug-in's window stays open until this
    // closes it. The round is the total of Config returns expected in this plug-in session, not
    // the returns since the last call: 1 for a first use.
    HWND config = KelvanProcess::FindChild(window, L"Config");
    REQUIRE(config != nullptr);
    REQUIRE(IsWindowEnabled(config));
    // Posted, not sent: Config does not return while its window is open, so a sent click would
    // hold up the test before it could close that window.
    PostMessageW(config, BM_CLICK, 0, 0);
    REQUIRE(WaitUntil([&] { return plugin.record().configWindow != nullptr; }));
    PostMessageW(plugin.record().configWindow, WM_CLOSE, 0, 0);
    // Waiting for the return, and not just for the window to go, makes sure the plug-in's call has
    // ended before the test goes on.
    REQUIRE(WaitUntil([&] { return plugin.record().configReturns == round; }));
    (void)kelvan;
}

// {6F1C2E10-5B7A-4C3D-9E21-7A0B4D5C6EFE}: listed with a DLL that is not there.
const CLSID kMissingClass = {
    0x6f1c2e10, 0x5b7a, 0x4c3d, {0x9e, 0x21, 0x7a, 0x0b, 0x4d, 0x5c, 0x6e, 0xfe}};

}  // namespace

TEST_CASE("a driver that cannot be used is told once the window shows; the window still works") {
    // One way for the driver to be unusable, with the words that the notice must contain. The
    // lambdas in the table capture nothing, which lets them convert to the plain function pointer.
    struct ProblemCase {
        const char* name;
        int install;  // 0: nothing, 1: the test driver, 2: a class whose DLL is not there
        bool plugin;
        void (*configure)(TestDriverConfig& config);
        const wchar_t* says;
    };
    const ProblemCase cases[] = {
        {"not installed", 0, true, [](TestDriverConfig&) {},
         L"No audio driver named \"ASIO4ALL v2\" is installed."},
        {"cannot be created", 2, true, [](TestDriverConfig&) {},
         L"installed, but it could not be created."},
        {"init fails", 1, true,
         [](TestDriverConfig& config) {
             config.initSucceeds = ASIOFalse;
             std::strcpy(config.initErrorMessage, "The test interface is unplugged.");
         },
         L"It says: The test interface is unplugged."},
        {"buffers refused", 1, true,
         [](TestDriverConfig& config) { config.createBuffersResult = ASE_InvalidMode; },
         L"refused the buffers of 512 frames"},
        {"start refused", 1, true,
         [](TestDriverConfig& config) { config.startResult = ASE_HWMalfunction; },
         L"refused to start: it reports a hardware malfunction."},
        {"sizes past any block", 1, true,
         [](TestDriverConfig& config) {
             // 1L << 30 is 1073741824 frames, far past the 32768 that the expected message names
             // as the limit.
             config.minSize = config.maxSize = config.preferredSize = 1L << 30;
         },
         L"Kelvan works with buffers of 1 to 32768 frames."},
        {"no plug-in and no driver", 0, false, [](TestDriverConfig&) {},
         L"Kelvan could not load its effect plug-in."},
    };
    for (const ProblemCase& c : cases) {
        CAPTURE(c.name);
        // The session exists in each case, since its settings and record are used below, but only
        // install 1 passes the name to register. For install 2 the name is registered separately,
        // with the class that has no DLL.
        TestDriverSession driver(c.install == 1 ? kDriverRegisteredNameW : nullptr);
        if (c.install == 2) {
            REQUIRE(RegisterAsioDriver(kDriverRegisteredNameW, kMissingClass,
                                       TestBinaryDirectory() + L"\\no-such-driver.dll"));
        }
        // Settings go in before the program starts, because the driver is opened during start-up.
        c.configure(driver.config());
        TestPluginSession plugin;
        plugin.config().configModal = 1;
        KelvanProcess kelvan(c.plugin ? TestPluginSession::PluginPath().c_str() : nullptr);
        HWND window = kelvan.WaitForMainWindow();
        REQUIRE(window != nullptr);

        // The notice is dismissed first; the Config button is tried only after that.
        std::wstring text = TakeNotice(kelvan, window);
        CAPTURE(Narrow(text));
        CHECK(text.find(c.says) != std::wstring::npos);
        CHECK(text.find(L"\"ASIO4ALL v2\"") != std::wstring::npos);
        CHECK(text.find(L"The window works, but no audio flows.") != std::wstring::npos);
        // One notice, also when the plug-in failed too.
        CHECK(kelvan.WaitForOwnedWindow(window, L"#32770", 300) == nullptr);
        if (c.plugin) {
            UseConfig(kelvan, plugin, window, 1);
        } else {
            // Here the expected words are about the plug-in, so this check proves that the same
            // notice also tells of the driver. Without a plug-in there is nothing to configure,
            // hence the disabled button.
            CHECK(text.find(L"Kelvan could not use the audio driver") != std::wstring::npos);
            CHECK_FALSE(IsWindowEnabled(KelvanProcess::FindChild(window, L"Config")));
        }

        CloseAndExpectCleanExit(kelvan, window);
        if (c.install == 2) {
            UnregisterAsioDriver(kDriverRegisteredNameW, kMissingClass);
        }
        // Read after the program has ended. Where the driver was created and then failed, such as
        // at its start, it must still have been released without delivering a block.
        CHECK(driver.record().blockCount == 0);
        CHECK(driver.record().liveInstances == 0);
        // A driver failure does not change the plug-in's life: it is still told to quit once.
        // Without a plug-in the count stays 0.
        CHECK(plugin.CountCalls(TP_Quit) == (c.plugin ? 1 : 0));
    }
}

TEST_CASE("a reset request while audio flows: blocks of the new size with the right audio") {
    // A way of asking for the reset and the block size that follows it. Each sizeAfter differs
    // from the 512 frames used at first, so a block's size tells which side of the reset it is on.
    struct ResetCase {
        const char* name;
        long selector;
        long fromOwnThread;
        long repeats;
        long sizeAfter;
    };
    const ResetCase cases[] = {
        {"a request, then no block until the reset", kAsioResetRequest, 0, 1, 256},
        {"three requests from the driver's own thread", kAsioResetRequest, 1, 3, 1024},
        {"a buffer-size change", kAsioBufferSizeChange, 0, 1, 128},
    };
    for (const ResetCase& c : cases) {
        CAPTURE(c.name);
        TestDriverSession driver;
        driver.config().resetAtBlock = 12;
        driver.config().resetSelector = c.selector;
        driver.config().resetFromOwnThread = c.fromOwnThread;
        driver.config().resetRepeats = c.repeats;
        driver.config().sizeAfterReset = c.sizeAfter;
        TestPluginSession plugin;
        KelvanProcess kelvan(TestPluginSession::PluginPath().c_str());
        HWND window = kelvan.WaitForMainWindow();
        REQUIRE(window != nullptr);

        // The index is negative until a block has come after the reset.
        REQUIRE(WaitUntil([&] { return FirstBlockAfterReset(driver) >= 0; }));
        const long first = FirstBlockAfterReset(driver);
        // Sixteen more blocks show that audio keeps flowing after the reset, not just that it
        // restarted.
        REQUIRE(WaitUntil([&] { return driver.record().blockCount >= first + 16; }));
        CHECK(kelvan.WaitForOwnedWindow(window, L"#32770", 200) == nullptr);
        CloseAndExpectCleanExit(kelvan, window);

        const TestDriverRecord& record = driver.record();
        CHECK(record.lastResetAnswer == 1);
        // One call at start-up and one for the reset. The case with three requests must also end
        // at 2, so repeated requests are served by a single reset.
        CHECK(driver.CountCalls(TD_createBuffers) == 2);
        CHECK(driver.CountCalls(TD_start) == 2);
        // Every block came out right, but those that began while the reset or the close stopped
        // the driver: silent by design, past the plug-in, at the end of their start.
        long silentAtReset = 0, silentAtClose = 0;
        // The blocks are checked in two ranges, before index first and from it on, since each
        // range ends in a stop that may leave silent blocks.
        CHECK(WrongBlocksBeforeStop(driver, 0, first, &silentAtReset) == 0);
        CHECK(WrongBlocksBeforeStop(driver, first, record.blockCount, &silentAtClose) == 0);
        // The silent blocks must be just those that never reached the plug-in. With 40 blocks
        // delivered and 38 passed through it, the two counts must add up to 2.
        CHECK(silentAtReset + silentAtClose == record.blockCount - plugin.record().modifyCount);
        // The size changes exactly at the reset: the block before first still has the old size,
        // and first already has the new one.
        CHECK(record.blocks[first - 1].frames == 512);
        CHECK(record.blocks[first].frames == c.sizeAfter);
        CHECK(record.blocks[record.blockCount - 1].frames == c.sizeAfter);
        CHECK(record.guardViolations == 0);
        CHECK(record.blocksAfterStop == 0);
        CHECK(record.liveInstances == 0);
        // From its creation, through the reset, to its release, on one thread.
        CHECK(CheckDriverCallsFromOneThread(driver) != kelvan.ThreadId());
        // The reset sets up the driver again but keeps the plug-in loaded, so it sees one Init and
        // one Quit.
        CHECK(plugin.CountCalls(TP_Init) == 1);
        CHECK(plugin.CountCalls(TP_Quit) == 1);
        CHECK(plugin.record().parentValidAtQuit == 1);
    }
}

TEST_CASE("a driver with a window and a timer of its own is called on their thread, with COM") {
    TestDriverSession driver;
    driver.config().threadAffine = 1;
    driver.config().resetAtBlock = 12;
    driver.config().sizeAfterReset = 256;
    TestPluginSession plugin;
    KelvanProcess kelvan(TestPluginSession::PluginPath().c_str());
    HWND window = kelvan.WaitForMainWindow();
    REQUIRE(window != nullptr);

    REQUIRE(WaitUntil([&] { return FirstBlockAfterReset(driver) >= 0; }));
    const long first = FirstBlockAfterReset(driver);
    REQUIRE(WaitUntil([&] { return driver.record().blockCount >= first + 24; }));
    // The driver's thread runs a message loop between calls: the timer fires, and what the
    // stream thread sends is answered, before and after the reset.
    const TestDriverRecord& record = driver.record();
    // These are checked while the program still runs, so they show the message loop at work during
    // streaming and not only at the close.
    CHECK(record.windowCreated == 1);
    CHECK(record.timerTicks > 0);
    CHECK(record.windowSendsAnswered >= 3);
    CloseAndExpectCleanExit(kelvan, window);

    long silentAtReset = 0, silentAtClose = 0;
    CHECK(WrongBlocksBeforeStop(driver, 0, first, &silentAtReset) == 0);
    CHECK(WrongBlocksBeforeStop(driver, first, record.blockCount, &silentAtClose) == 0);

    // Checked after the exit, so that calls and sends made during the teardown count too.
    CHECK(record.windowSendsUnanswered == 0);
    CHECK(record.affinityViolations == 0);
    CHECK(record.windowDestroyed == 1);
    CHECK(record.windowThread != kelvan.ThreadId());
    // The window belongs to the thread that called init, and that is not the program's main window
    // thread.
    CHECK(record.windowThread == record.calls[driver.FindCall(TD_init)].threadId);
    CHECK(driver.CountCalls(TD_createBuffers) == 2);
    CheckDriverTornDownInOrder(driver);
    CHECK(plugin.CountCalls(TP_Quit) == 1);
}

TEST_CASE("a reset during Config is carried out while Config stays open") {
    TestDriverSession driver;
    driver.config().sizeAfterReset = 256;
    TestPluginSession plugin;
    plugin.config().configModal = 1;
    KelvanProcess kelvan(TestPluginSession::PluginPath().c_str());
    HWND window = kelvan.WaitForMainWindow();
    REQUIRE(window != nullptr);

    PostMessageW(KelvanProcess::FindChild(window, L"Config"), BM_CLICK, 0, 0);
    REQUIRE(WaitUntil([&] { return plugin.record().configWindow != nullptr; }));
    // The starting count for the check below that at least eight more blocks passed through the
    // plug-in during Config.
    const long duringConfig = plugin.record().modifyDuringConfig;
    // The reset is set while audio flows, so its block is counted from the current one: at block
    // 100 it becomes 102. A fixed number could already have passed before Config opened.
    driver.config().resetAtBlock = driver.record().blockCount + 2;
    REQUIRE(WaitUntil([&] { return FirstBlockAfterReset(driver) >= 0; }));
    const long first = FirstBlockAfterReset(driver);
    REQUIRE(WaitUntil([&] { return driver.record().blockCount >= first + 8; }));
    // The blocks of the new size went through the plug-in while its Config was still open.
    CHECK(plugin.record().configRunning == 1);
    CHECK(plugin.record().configReturns == 0);
    CHECK(plugin.record().modifyDuringConfig >= duringConfig + 8);
    CHECK(driver.record().blocks[first].frames == 256);
    int newSize = -1;
    // Walks through the recorded ModifySamples calls until one has 256 samples. Calls of 512 leave
    // newSize at -1 and the search resumes after them; if none matches, FindCall's negative answer
    // ends the loop and the check fails.
    for (int i = plugin.FindCall(TP_ModifySamples); i >= 0 && newSize < 0;
         i = plugin.FindCall(TP_ModifySamples, i + 1)) {
        newSize = plugin.record().calls[i].numsamples == 256 ? i : -1;
    }
    CHECK(newSize >= 0);

    PostMessageW(plugin.record().configWindow, WM_CLOSE, 0, 0);
    REQUIRE(WaitUntil([&] { return plugin.record().configReturns == 1; }));
    CloseAndExpectCleanExit(kelvan, window);
    long silentAtReset = 0, silentAtClose = 0;
    CHECK(WrongBlocksBeforeStop(driver, 0, first, &silentAtReset) == 0);
    CHECK(WrongBlocksBeforeStop(driver, first, driver.record().blockCount, &silentAtClose) == 0);
    CHECK(silentAtReset + silentAtClose ==
          driver.record().blockCount - plugin.record().modifyCount);
    CHECK(driver.record().guardViolations == 0);
    CHECK(plugin.CountCalls(TP_Init) == 1);
    CHECK(plugin.CountCalls(TP_Config) == 1);
    CHECK(plugin.CountCalls(TP_Quit) == 1);
    // Config was closed before the program, so the plug-in must not be told to quit while it is
    // still inside that call.
    CHECK(plugin.record().configRunningAtQuit == 0);
}

TEST_CASE("a reset whose buffers the driver refuses is told; the window and Config still work") {
    TestDriverSession driver;
    driver.config().resetAtBlock = 8;
    driver.config().sizeAfterReset = 256;
    driver.config().createBuffersResult = ASE_HWMalfunction;
    // Counted from 0: the call at start-up succeeds and audio flows, and the second call, made for
    // the reset, is the one refused.
    driver.config().createBuffersFailsFrom = 1;
    TestPluginSession plugin;
    plugin.config().configModal = 1;
    KelvanProcess kelvan(TestPluginSession::PluginPath().c_str());
    HWND window = kelvan.WaitForMainWindow();
    REQUIRE(window != nullptr);

    std::wstring text = TakeNotice(kelvan, window);
    CAPTURE(Narrow(text));
    CHECK(text.find(L"\"ASIO4ALL v2\" asked to be set up again, and Kelvan could not do it.") !=
          std::wstring::npos);
    CHECK(text.find(L"refused the buffers of 256 frames: it reports a hardware malfunction.") !=
          std::wstring::npos);
    CHECK(text.find(L"The window works, but no audio flows.") != std::wstring::npos);
    CHECK(driver.CountCalls(TD_createBuffers) == 2);
    // Taken after the failed reset, so that the comparison after the exit shows that no block came
    // later, not even while Config was used.
    const long blocks = driver.record().blockCount;
    UseConfig(kelvan, plugin, window, 1);
    CloseAndExpectCleanExit(kelvan, window);
    CHECK(driver.record().blockCount == blocks);
    // Only the first start happened: once the buffers are refused, the driver is not started
    // again.
    CHECK(driver.CountCalls(TD_start) == 1);
    CHECK(driver.record().liveInstances == 0);
    CHECK(plugin.CountCalls(TP_Init) == 1);
    CHECK(plugin.CountCalls(TP_Quit) == 1);
}
