// The real Kelvan.exe, run as its own process under Wine with the test driver registered as
// "ASIO4ALL v2" and a test plug-in beside it as dsp_dee.dll, driven from outside through window
// messages. What the program did is read back from the records of the driver and the plug-in.
#include <doctest/doctest.h>
#include <windows.h>

#include <cstring>
#include <string>

#include "tests/support/BlockCheck.h"
#include "CaptionGlyphs.h"
#include "KelvanProcess.h"
#include "tools/WindowScreenshot.h"
#include "tests/support/TestSupport.h"

namespace {

// Gives the path of the plug-in file in the noexport folder beside the test binary. The "no
// export" case below expects the message for it to name winampDSPGetHeader2.
std::wstring NoExportPlugin() {
    return PluginFileIn(TestBinaryDirectory() + L"\\noexport");
}

// Posted rather than sent: a click can open a modal box or dialog, and a sent message would hold
// the test until that had closed.
void Click(HWND button) {
    PostMessageW(button, BM_CLICK, 0, 0);
}

// Tab is posted to the window that has the focus, so the key passes through the program's own
// message loop. In lParam the low word is the repeat count 1 and 0x0F is Tab's scan code; the
// release also sets bits 30 and 31, which makes 0x000F0001 into 0xC00F0001.
void PressTab(HWND focused) {
    PostMessageW(focused, WM_KEYDOWN, VK_TAB, 0x000F0001);
    PostMessageW(focused, WM_KEYUP, VK_TAB, 0xC00F0001);
}

}  // namespace

TEST_CASE("the window: title, size, centring, icon, buttons and Tab order") {
    TestDriverSession driver;
    TestPluginSession plugin;
    // Declared after both sessions, so it is destroyed first: if a REQUIRE fails, the process has
    // ended before the records it uses go away.
    KelvanProcess kelvan(TestPluginSession::PluginPath().c_str());
    REQUIRE(kelvan.Started());
    HWND window = kelvan.WaitForMainWindow();
    REQUIRE(window != nullptr);

    RECT outer;
    GetWindowRect(window, &outer);
    CHECK(outer.right - outer.left == 150);
    CHECK(outer.bottom - outer.top == 135);
    // Integer division rounds an odd remainder down. On a 1024 by 768 screen the window is
    // expected at (1024 - 150) / 2 = 437 and (768 - 135) / 2 = 316.
    CHECK(outer.left == (GetSystemMetrics(SM_CXSCREEN) - 150) / 2);
    CHECK(outer.top == (GetSystemMetrics(SM_CYSCREEN) - 135) / 2);
    // The system adds WS_CLIPSIBLINGS to every top-level window.
    CHECK(static_cast<DWORD>(GetWindowLongW(window, GWL_STYLE)) ==
          (0x80CA0000u | WS_VISIBLE | WS_CLIPSIBLINGS));

    struct ButtonCase { const wchar_t* text; int x, y; };
    const ButtonCase buttons[] = {{L"Config", 20, 20}, {L"About", 20, 60}};
    for (const ButtonCase& b : buttons) {
        CAPTURE(std::string(b.text, b.text + lstrlenW(b.text)));
        HWND button = KelvanProcess::FindChild(window, b.text);
        REQUIRE(button != nullptr);
        RECT rect;
        GetWindowRect(button, &rect);
        // A RECT is laid out as two POINTs, so one call turns both corners from screen into client
        // coordinates, which is what the table's positions are in.
        MapWindowPoints(nullptr, window, reinterpret_cast<POINT*>(&rect), 2);
        CHECK(rect.left == b.x);
        CHECK(rect.top == b.y);
        CHECK(rect.right - rect.left == 100);
        CHECK(rect.bottom - rect.top == 30);
        CHECK((GetWindowLongW(button, GWL_STYLE) & WS_TABSTOP) != 0);
        CHECK(IsWindowEnabled(button));
    }

    HWND config = KelvanProcess::FindChild(window, L"Config");
    HWND about = KelvanProcess::FindChild(window, L"About");
    // The first Tab must lead to Config, the second to About, and the third must wrap round to
    // Config. The focus is read afresh each turn, because the key has to go to the window that
    // holds it at that moment.
    const HWND expected[] = {config, about, config};
    for (HWND next : expected) {
        HWND focused = kelvan.FocusedWindow();
        REQUIRE(focused != nullptr);
        PressTab(focused);
        // The posted key is handled later in the other process, so the new focus is waited for
        // instead of being read at once.
        CHECK(WaitUntil([&] { return kelvan.FocusedWindow() == next; }));
    }

    // The class icon as the program's own process sees it, read by the plug-in in Config: under
    // Wine another process cannot read a class icon.
    Click(config);
    // Waiting for Config to return, not just to be called, makes sure the icon fields have been
    // filled in before they are read.
    REQUIRE(WaitUntil([&] { return plugin.record().configReturns == 1; }));
    CHECK(plugin.record().parentIconAtConfig != nullptr);
    CHECK(plugin.record().parentIconWidth == 32);
    CHECK(plugin.record().parentIconHeight == 32);
    CHECK(plugin.record().parentIconWidth == GetSystemMetrics(SM_CXICON));

    // What a user sees, kept as a test artefact in the build folder.
    std::wstring artefacts = TestBinaryDirectory() + L"\\..\\test-artefacts";
    CreateDirectoryW(artefacts.c_str(), nullptr);
    std::wstring error;
    const std::wstring screenshot = artefacts + L"\\kelvan-window.bmp";
    REQUIRE(SaveWindowScreenshot(window, screenshot, &error));

    // The caption buttons show their usual glyphs, drawn with Marlett, not the letters ("0 1 r")
    // that a text font gives for them: the leftmost, minimise, a bar; the rightmost, close, a
    // cross.
    RECT frame;
    GetWindowRect(window, &frame);
    POINT clientOrigin = {0, 0};
    ClientToScreen(window, &clientOrigin);
    // The difference is the height of the border and title bar above the client area: with the
    // window's top at 300 and the client area starting at 325, it is 25 rows.
    CaptionButtons caption = ReadCaptionButtons(screenshot, clientOrigin.y - frame.top);
    REQUIRE(caption.read);
    std::string glyphs;
    for (CaptionGlyph glyph : caption.glyphs) {
        glyphs += std::string(glyphs.empty() ? "" : " ") + CaptionGlyphName(glyph);
    }
    INFO("caption buttons: ", glyphs);
    // front() and back() need a glyph to read, and with a single one both checks would look at the
    // same button.
    REQUIRE(caption.glyphs.size() >= 2);
    CHECK(caption.glyphs.front() == GlyphBar);
    CHECK(caption.glyphs.back() == GlyphCross);

    CloseAndExpectCleanExit(kelvan, window);
}

TEST_CASE("About shows a box captioned About with the five lines") {
    TestDriverSession driver;
    TestPluginSession plugin;
    KelvanProcess kelvan(TestPluginSession::PluginPath().c_str());
    HWND window = kelvan.WaitForMainWindow();
    REQUIRE(window != nullptr);

    Click(KelvanProcess::FindChild(window, L"About"));
    HWND box = kelvan.WaitForOwnedWindow(window, L"#32770");
    REQUIRE(box != nullptr);
    CHECK(WindowText(box) == L"About");
    // 0xFFFF is the control ID that a standard message box gives its text.
    CHECK(WindowText(GetDlgItem(box, 0xFFFF)) ==
          L"Kelvan v1.0\n\nCreated with Zel Framework v0.1.6\n"
          L"Written by the Kelvan Engine developers.\nUses ASIO technology.");
    // This has the effect of pressing OK. The box must be gone before the main window is closed,
    // as its modal loop is still running inside the button's handler.
    PostMessageW(box, WM_COMMAND, IDOK, 0);
    CHECK(WaitUntil([&] { return !IsWindow(box); }));

    CloseAndExpectCleanExit(kelvan, window);
}

TEST_CASE("Config runs the plug-in's dialog on the GUI thread while blocks keep coming") {
    TestDriverSession driver;
    TestPluginSession plugin;
    // Set before the program starts, so that it is in place whenever Config is called.
    plugin.config().configModal = 1;
    KelvanProcess kelvan(TestPluginSession::PluginPath().c_str());
    HWND window = kelvan.WaitForMainWindow();
    REQUIRE(window != nullptr);

    Click(KelvanProcess::FindChild(window, L"Config"));
    REQUIRE(WaitUntil([&] { return plugin.record().configWindow != nullptr; }));
    // Blocks keep passing through the plug-in while its dialog is up.
    long before = plugin.record().modifyDuringConfig;
    // Ten blocks beyond the count just read: if 3 had passed, this waits for 13. Blocks from
    // before the reading therefore cannot satisfy it.
    CHECK(WaitUntil([&] { return plugin.record().modifyDuringConfig >= before + 10; }));
    // Checked after the wait, this shows that Config had still not returned while those blocks
    // passed.
    CHECK(plugin.record().configRunning == 1);
    int configCall = plugin.FindCall(TP_Config);
    // A negative index means that no such call was recorded, and it must not reach the calls array
    // below.
    REQUIRE(configCall >= 0);
    CHECK(plugin.record().calls[configCall].threadId == kelvan.ThreadId());

    PostMessageW(plugin.record().configWindow, WM_CLOSE, 0, 0);
    CHECK(WaitUntil([&] { return plugin.record().configRunning == 0; }));
    CloseAndExpectCleanExit(kelvan, window);
}

TEST_CASE("audio streams before the window is shown and comes out as the engine makes it") {
    TestDriverSession driver;
    driver.config().firstBlockInsideStart = 1;
    TestPluginSession plugin;
    KelvanProcess kelvan(TestPluginSession::PluginPath().c_str());
    HWND window = kelvan.WaitForMainWindow();
    REQUIRE(window != nullptr);

    // The first block runs inside start(), which the window's constructor has the engine's driver
    // thread call last: it passes through the plug-in while the window is still hidden.
    int start = driver.FindCall(TD_start);
    REQUIRE(start >= 0);
    // The same thread made the call to start() and ran the first block, as it must when the block
    // runs inside that call. The next check shows that this is not the GUI thread.
    CHECK(driver.record().blocks[0].threadId == driver.record().calls[start].threadId);
    CHECK(driver.record().calls[start].threadId != kelvan.ThreadId());
    CHECK(plugin.record().parentVisibleAtFirstBlock == 0);

    // The comparison waits until the driver has counted as many blocks as its record holds.
    REQUIRE(WaitUntil([&] { return driver.record().blockCount >= kTestRecordedBlocks; }));
    CHECK(MismatchedBlocks(driver, false) == 0);
    int modify = plugin.FindCall(TP_ModifySamples);
    const TestPluginCallRecord& call = plugin.record().calls[modify];
    // The plug-in gets one driver block at a time, so its sample count is the driver's preferred
    // buffer size.
    CHECK(call.numsamples == driver.config().preferredSize);
    CHECK(call.bps == 16);
    CHECK(call.nch == 2);
    CHECK(call.srate == 44100);

    CloseAndExpectCleanExit(kelvan, window);
}

TEST_CASE("closing by WM_CLOSE and by Alt+F4 tears the engine down in order") {
    struct CloseCase { const char* name; bool altF4; };
    const CloseCase cases[] = {{"WM_CLOSE", false}, {"Alt+F4", true}};
    // Each way of closing gets new sessions and a new process, so calls recorded in the first
    // round cannot count in the second.
    for (const CloseCase& c : cases) {
        CAPTURE(c.name);
        TestDriverSession driver;
        TestPluginSession plugin;
        KelvanProcess kelvan(TestPluginSession::PluginPath().c_str());
        HWND window = kelvan.WaitForMainWindow();
        REQUIRE(window != nullptr);
        // Some blocks must have passed first, so that the close meets a running stream and not one
        // that is still starting.
        REQUIRE(WaitUntil([&] { return driver.record().blockCount >= 4; }));

        if (c.altF4) {
            // The context bit (29) says Alt is down; the default handling turns this into a close.
            PostMessageW(window, WM_SYSKEYDOWN, VK_F4, 0x203E0001);
            // The release keeps the Alt bit and scan code 0x3E and adds bits 30 and 31: 0x203E0001
            // becomes 0xE03E0001.
            PostMessageW(window, WM_SYSKEYUP, VK_F4, 0xE03E0001);
        } else {
            PostMessageW(window, WM_CLOSE, 0, 0);
        }
        // A start value other than 0 keeps an exit code that was never written from passing as
        // success.
        DWORD exitCode = 12345;
        REQUIRE(kelvan.WaitForExit(&exitCode));
        CHECK(exitCode == 0);

        CheckDriverTornDownInOrder(driver);
        CHECK(plugin.CountCalls(TP_Quit) == 1);
        // Quit must run while the plug-in's parent window still exists, so the engine has to let
        // go of the plug-in before the window is destroyed.
        CHECK(plugin.record().parentValidAtQuit == 1);
    }
}

TEST_CASE("without a plug-in the user is told why, and audio passes through") {
    // An empty file means that no plug-in is put beside the program. header and module set to 1
    // make the test plug-in answer null at that step, and says is a piece of text the message must
    // contain.
    struct PluginCase { const char* name; std::wstring file; long header, module; const wchar_t* says; };
    // A file of text under the plug-in's name.
    TemporaryFile textFile(L"not-a-dll.txt");
    HANDLE file = CreateFileW(textFile.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0,
                              nullptr);
    REQUIRE(file != INVALID_HANDLE_VALUE);
    DWORD written = 0;
    // 16 bytes are the 14 visible characters and spaces plus CR and LF, without the closing zero.
    WriteFile(file, "Not a plug-in.\r\n", 16, &written, nullptr);
    // The file was opened with share mode 0, so it has to be closed before KelvanProcess can copy
    // it.
    CloseHandle(file);
    const PluginCase cases[] = {
        {"missing", L"", 0, 0, L"missing"},
        {"64-bit DLL", PluginFileIn(TestBinaryDirectory() + L"\\x64"), 0, 0,
         L"a 64-bit DLL; Kelvan loads 32-bit plug-ins"},
        {"text", textFile, 0, 0, L"not a DLL at all"},
        {"no export", NoExportPlugin(), 0, 0, L"winampDSPGetHeader2"},
        {"no header", TestPluginSession::PluginPath(), 1, 0, L"no header"},
        {"no module", TestPluginSession::PluginPath(), 0, 1, L"no effect module"},
    };
    for (const PluginCase& c : cases) {
        CAPTURE(c.name);
        TestDriverSession driver;
        TestPluginSession plugin;
        plugin.config().headerIsNull = c.header;
        plugin.config().moduleIsNull = c.module;
        // Null selects the constructor's path that copies the program alone.
        KelvanProcess kelvan(c.file.empty() ? nullptr : c.file.c_str());
        HWND window = kelvan.WaitForMainWindow();
        REQUIRE(window != nullptr);

        HWND box = kelvan.WaitForOwnedWindow(window, L"#32770");
        REQUIRE(box != nullptr);
        std::wstring text = WindowText(GetDlgItem(box, 0xFFFF));
        // The message must name the place where the program looked, in its own fresh folder, and
        // not the file the test copied from.
        CHECK(text.find(PluginFileIn(kelvan.Directory())) != std::wstring::npos);
        CHECK(text.find(c.says) != std::wstring::npos);
        // A carriage return would be a sign of raw system message text, and a percent sign that of
        // a placeholder left unfilled.
        CHECK(text.find(L'\r') == std::wstring::npos);
        CHECK(text.find(L'%') == std::wstring::npos);
        PostMessageW(box, WM_COMMAND, IDOK, 0);
        CHECK(WaitUntil([&] { return !IsWindow(box); }));
        // With no plug-in there is nothing to configure, so the button stays in the window but is
        // disabled.
        CHECK_FALSE(IsWindowEnabled(KelvanProcess::FindChild(window, L"Config")));

        REQUIRE(WaitUntil([&] { return driver.record().blockCount >= kTestRecordedBlocks; }));
        CHECK(MismatchedBlocks(driver, false) == 0);
        CloseAndExpectCleanExit(kelvan, window);
        // Counted after the exit, so it covers the whole run. It matters most for "no header" and
        // "no module", where the file is the recording test plug-in itself.
        CHECK(plugin.CountCalls(TP_ModifySamples) == 0);
    }
}
