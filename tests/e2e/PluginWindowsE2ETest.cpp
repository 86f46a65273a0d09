// The real Kelvan.exe with a test plug-in that does to the player's windows what plug-ins written
// for the player do: it subclasses its parent the ANSI way, finds the player's window by class
// while it loads, asks for embedded frames in both forms, leaves some of it behind, refuses to
// start, and opens modeless dialogs of its own. Each case runs the program, looks at what the user
// and the plug-in see, closes it while audio flows, and expects exit code 0 and an orderly end.
#include <doctest/doctest.h>
#include <windows.h>

#include <cstring>
#include <string>

#include "tests/support/BlockCheck.h"
#include "KelvanProcess.h"
#include "tests/support/TestSupport.h"
#include "tools/WindowScreenshot.h"
#include "winamp/WinampDsp.h"

namespace {

const COLORREF kViewColour = RGB(0, 128, 255);  // what the plug-in's view paints

// A window of the player's class in this process, another program's as Kelvan sees it.
LRESULT CALLBACK ForeignPlayerProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_USER && lParam == IPC_GETVERSION) {
        return 0x1234;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

struct PlayerSearch {
    DWORD processId;
    HWND found;
};

BOOL CALLBACK FindPlayerOf(HWND window, LPARAM parameter) {
    PlayerSearch* search = reinterpret_cast<PlayerSearch*>(parameter);
    DWORD process = 0;
    GetWindowThreadProcessId(window, &process);
    wchar_t name[32] = {};
    GetClassNameW(window, name, 32);
    if (process == search->processId && lstrcmpW(name, L"Winamp v1.x") == 0) {
        search->found = window;
        return FALSE;
    }
    return TRUE;
}

// The program's own "Winamp v1.x" window: hidden, top-level, answering the player's requests.
void CheckPlayerWindow(KelvanProcess& kelvan, HWND window) {
    PlayerSearch search = {kelvan.ProcessId(), nullptr};
    EnumWindows(FindPlayerOf, reinterpret_cast<LPARAM>(&search));
    HWND player = search.found;
    REQUIRE(player != nullptr);
    CHECK(player != window);
    CHECK_FALSE(IsWindowVisible(player));
    DWORD_PTR answer = 0;
    CHECK(SendMessageTimeoutW(player, WM_USER, 0, IPC_GETVERSION, SMTO_BLOCK, 5000, &answer));
    CHECK(answer == 0x5066);
    // Both forms of the embedded-window request reach it; a state that is no memory of the
    // program's gets no frame, and the program goes on.
    CHECK(SendMessageTimeoutW(player, WM_USER, 0, IPC_GET_EMBEDIF, SMTO_BLOCK, 5000, &answer));
    CHECK(answer != 0);
    answer = 1;
    CHECK(SendMessageTimeoutW(player, WM_USER, 16, IPC_GET_EMBEDIF, SMTO_BLOCK, 5000, &answer));
    CHECK(answer == 0);
    // A close request is not the program's.
    PostMessageW(player, WM_CLOSE, 0, 0);
    CHECK(SendMessageTimeoutW(player, WM_USER, 0, IPC_GETVERSION, SMTO_BLOCK, 5000, &answer));
    CHECK(IsWindow(player));
    CHECK(IsWindow(window));
}

RECT ScreenClientRect(HWND window) {
    RECT client;
    GetClientRect(window, &client);
    MapWindowPoints(window, nullptr, reinterpret_cast<POINT*>(&client), 2);
    return client;
}

bool SameRect(const RECT& a, const RECT& b) {
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

COLORREF ScreenPixel(int x, int y) {
    HDC screen = GetDC(nullptr);
    COLORREF colour = GetPixel(screen, x, y);
    ReleaseDC(nullptr, screen);
    return colour;
}

// The embedded frame as the user sees it: where it was asked for, owned by the main window,
// titled by the plug-in, filled with the plug-in's view, which the audio thread keeps redrawing.
void CheckEmbedFrame(TestPluginSession& plugin, HWND window, const RECT& expected,
                     bool resizable) {
    const TestPluginRecord& record = plugin.record();
    CHECK(record.embedAnswerIsFrame == 1);
    HWND frame = record.embedFrame;
    REQUIRE(frame != nullptr);
    REQUIRE(WaitUntil([&] { return IsWindowVisible(frame) != FALSE; }));
    CHECK(GetWindow(frame, GW_OWNER) == window);
    CHECK(GetParent(frame) == window);  // the owner of a pop-up window
    CHECK((GetWindowLongW(frame, GWL_STYLE) & WS_CHILD) == 0);
    CHECK((GetWindowLongW(frame, GWL_STYLE) & WS_CAPTION) == WS_CAPTION);
    CHECK(((GetWindowLongW(frame, GWL_STYLE) & WS_THICKFRAME) != 0) == resizable);
    RECT outer;
    GetWindowRect(frame, &outer);
    CHECK(SameRect(outer, expected));
    CHECK(WindowText(frame) == L"Test plug-in view");
    HWND view = record.embedView;
    REQUIRE(view != nullptr);
    CHECK(GetParent(view) == frame);
    RECT viewRect;
    GetWindowRect(view, &viewRect);
    CHECK(SameRect(viewRect, ScreenClientRect(frame)));

    long paints = record.embedPaints;
    CHECK(WaitUntil([&] { return record.embedPaints > paints + 3; }));
    RECT client = ScreenClientRect(frame);
    CHECK(WaitUntil([&] {
        return ScreenPixel((client.left + client.right) / 2, (client.top + client.bottom) / 2) ==
               kViewColour;
    }));
    std::wstring artefacts = TestBinaryDirectory() + L"\\..\\test-artefacts";
    CreateDirectoryW(artefacts.c_str(), nullptr);
    std::wstring error;
    CHECK(SaveWindowScreenshot(frame, artefacts + L"\\embed-frame.bmp", &error));
}

// The plug-in's modeless dialog on the GUI thread: once active, Tab moves its focus and Esc
// reaches it, through the program's message loop.
void CheckGuiDialog(KelvanProcess& kelvan, TestPluginSession& plugin, HWND window) {
    HWND dialog = plugin.record().guiDialogWindow;
    REQUIRE(dialog != nullptr);
    CHECK(GetWindow(dialog, GW_OWNER) == window);
    PostMessageW(dialog, WM_APP, 0, 0);
    HWND ok = GetDlgItem(dialog, IDOK);
    HWND apply = GetDlgItem(dialog, 1001);
    REQUIRE(WaitUntil([&] { return kelvan.FocusedWindow() == ok; }));
    PostMessageW(ok, WM_KEYDOWN, VK_TAB, 0x000F0001);
    PostMessageW(ok, WM_KEYUP, VK_TAB, 0xC00F0001);
    CHECK(WaitUntil([&] { return kelvan.FocusedWindow() == apply; }));
    PostMessageW(apply, WM_KEYDOWN, VK_ESCAPE, 0x00010001);
    CHECK(WaitUntil([&] { return plugin.record().guiDialogCommand == IDCANCEL; }));
}

struct WindowCase {
    const char* name;
    long subclassParent;
    long findPlayerAtLoad;
    bool foreignPlayer;  // another program's "Winamp v1.x" window exists before the program starts
    long embedForm;
    long embedFlags;
    RECT embedRect;
    long embedLeftBehind;
    long threadDialog;
    long guiDialog;
    long initAnswer;
    // The plug-in keeps itself loaded, so that a call after its Quit is counted instead of
    // faulting unseen: the system swallows faults in window procedures that it calls back.
    long keepLoaded;
};

const RECT kAskedRect = {100, 80, 420, 330};
const RECT kEmptyRect = {0, 0, 0, 0};

// Where a frame asked for with an all-zero rectangle goes: the default size, at the work area's
// corner.
RECT DefaultFrameRect() {
    RECT work;
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
    RECT rect = {work.left, work.top, work.left + 320, work.top + 240};
    return rect;
}

}  // namespace

TEST_CASE("plug-ins that use the player's windows run, show, and end cleanly") {
    const WindowCase cases[] = {
        // name; subclass, find, foreign; embed form, flags, rect, left behind; thread dialog,
        // GUI dialog; Init's answer; keeps itself loaded
        {"ANSI subclass, put back at Quit", 1, 0, false, 0, 0, kEmptyRect, 0, 0, 0, 0, 0},
        {"ANSI subclass, put back, kept loaded", 1, 0, false, 0, 0, kEmptyRect, 0, 0, 0, 0, 1},
        {"ANSI subclass left behind", 2, 0, false, 0, 0, kEmptyRect, 0, 0, 0, 0, 1},
        {"finds the player's window while it loads", 0, 1, false, 0, 0, kEmptyRect, 0, 0, 0, 0, 0},
        {"... while another program's exists", 0, 1, true, 0, 0, kEmptyRect, 0, 0, 0, 0, 0},
        {"embedded frame, the function", 0, 0, false, 1, 0, kAskedRect, 0, 0, 0, 0, 1},
        {"embedded frame, the window, no resize", 0, 0, false, 2, EMBED_FLAGS_NORESIZE,
         kAskedRect, 0, 0, 0, 0, 0},
        {"embedded frame, empty rectangle", 0, 0, false, 2, 0, kEmptyRect, 0, 0, 0, 0, 0},
        {"embedded frame left behind", 0, 0, false, 1, 0, kAskedRect, 1, 0, 0, 0, 1},
        {"embedded frame and subclass left behind", 2, 0, false, 2, 0, kAskedRect, 1, 0, 0, 0,
         1},
        {"dialog on its own thread, active at close", 0, 0, false, 0, 0, kEmptyRect, 0, 1, 0, 0,
         1},
        {"modeless dialog on the GUI thread", 0, 0, false, 0, 0, kEmptyRect, 0, 0, 1, 0, 0},
        {"Init answers 1", 0, 0, false, 0, 0, kEmptyRect, 0, 0, 0, 1, 0},
    };
    for (const WindowCase& c : cases) {
        CAPTURE(std::string(c.name));
        HWND foreign = c.foreignPlayer ? CreateTestWindow(L"Winamp v1.x", ForeignPlayerProc,
                                                         L"another player", WS_POPUP, 10, 10)
                                        : nullptr;
        TestDriverSession driver;
        TestPluginSession plugin;
        TestPluginConfig& config = plugin.config();
        config.behaviour = TP_Invert;
        config.subclassParent = c.subclassParent;
        config.findPlayerAtLoad = c.findPlayerAtLoad;
        config.embedForm = c.embedForm;
        config.embedFlags = c.embedFlags;
        config.embedRect = c.embedRect;
        config.embedLeftBehind = c.embedLeftBehind;
        config.threadDialog = c.threadDialog;
        config.guiDialog = c.guiDialog;
        config.initAnswer = c.initAnswer;
        config.keepLoaded = c.keepLoaded;
        const TestPluginRecord& record = plugin.record();
        KelvanProcess kelvan(TestPluginSession::PluginPath().c_str());
        HWND window = kelvan.WaitForMainWindow();
        REQUIRE(window != nullptr);
        CHECK(WindowText(window) == L"Kelvan");
        HWND configButton = KelvanProcess::FindChild(window, L"Config");

        if (c.initAnswer != 0) {
            HWND box = kelvan.WaitForOwnedWindow(window, L"#32770");
            REQUIRE(box != nullptr);
            std::wstring text = WindowText(GetDlgItem(box, 0xFFFF));
            CAPTURE(Narrow(text));
            CHECK(text.find(PluginFileIn(kelvan.Directory())) != std::wstring::npos);
            CHECK(text.find(L"refused to start: its Init answered 1.") != std::wstring::npos);
            CHECK(text.find(L"Audio passes through unchanged.") != std::wstring::npos);
            PostMessageW(box, WM_COMMAND, IDOK, 0);
            CHECK(WaitUntil([&] { return !IsWindow(box); }));
            CHECK_FALSE(IsWindowEnabled(configButton));
        } else {
            CHECK(IsWindowEnabled(configButton));
        }
        if (c.subclassParent != 0) {
            // The window was ANSI before Init, the procedure it answered was code, and the
            // first messages after Init went through the hook straight into it.
            CHECK(record.parentUnicodeAtInit == 0);
            CHECK(record.oldProcIsCode == 1);
            CHECK(record.hookSawTitle == 1);
            CHECK(record.hookCalls > 0);
        }
        if (c.findPlayerAtLoad != 0) {
            CHECK(record.playerAtLoad != nullptr);
            CHECK(record.playerProcess == kelvan.ProcessId());
            CHECK(record.playerTopLevel == 1);
            CHECK(record.playerVisible == 0);
            CHECK(record.playerVersionAtLoad == 0x5066);
            CHECK(record.playerIniDirectoryReadable == 1);
            CHECK(std::wstring(record.playerIniDirectory) == kelvan.Directory());
            CHECK(record.playerAtLoad != record.parentAtInit);
            CheckPlayerWindow(kelvan, window);
        }
        if (c.embedForm != 0) {
            const bool empty = c.embedRect.right <= c.embedRect.left;
            CheckEmbedFrame(plugin, window, empty ? DefaultFrameRect() : c.embedRect,
                            (c.embedFlags & EMBED_FLAGS_NORESIZE) == 0);
            if (c.embedForm == 2) {
                // The close button hides the frame; it stays the plug-in's to destroy.
                HWND frame = record.embedFrame;
                PostMessageW(frame, WM_SYSCOMMAND, SC_CLOSE, 0);
                CHECK(WaitUntil([&] { return !IsWindowVisible(frame); }));
                CHECK(IsWindow(frame));
            }
        }
        if (c.threadDialog != 0) {
            REQUIRE(WaitUntil([&] { return record.threadDialogWindow != nullptr; }));
            HWND dialog = record.threadDialogWindow;
            CHECK(GetWindow(dialog, GW_OWNER) == window);
            // Made the active window again after the main window showed, and closed so. The
            // display's own focus events may still be on their way to the main window, so the
            // dialog counts as active once it still is after a round trip to the GUI thread.
            CHECK(WaitUntil([&] {
                PostMessageW(dialog, WM_APP, 0, 0);
                if (!WaitUntil([&] { return GetForegroundWindow() == dialog; }, 1000)) {
                    return false;
                }
                DWORD_PTR ignored = 0;
                SendMessageTimeoutW(window, WM_NULL, 0, 0, SMTO_BLOCK, 5000, &ignored);
                return GetForegroundWindow() == dialog;
            }));
        }
        if (c.guiDialog != 0) {
            CheckGuiDialog(kelvan, plugin, window);
        }

        // The audio went through the plug-in (it inverts), or past it when it refused to start.
        REQUIRE(WaitUntil([&] { return driver.record().blockCount >= kTestRecordedBlocks; }));
        CHECK(MismatchedBlocks(driver, c.initAnswer == 0) == 0);

        CloseAndExpectCleanExit(kelvan, window);
        int stop = driver.FindCall(TD_stop);
        REQUIRE(stop >= 0);
        CHECK(driver.FindCall(TD_disposeBuffers) > stop);
        CHECK(driver.record().blocksAfterStop == 0);
        CHECK(driver.record().liveInstances == 0);
        CHECK(plugin.CountCalls(TP_Quit) == (c.initAnswer == 0 ? 1 : 0));
        CHECK(plugin.CountCalls(TP_Config) == 0);
        // Nothing of the plug-in ran once its Quit had returned: not its window procedures, not
        // its dialog's.
        CHECK(record.callsAfterQuit == 0);
        if (c.initAnswer == 0) {
            CHECK(record.parentValidAtQuit == 1);
        }
        if (c.subclassParent != 0) {
            CHECK(record.hookOnTopAtQuit == 1);
        }
        if (c.findPlayerAtLoad != 0) {
            CHECK(record.playerAliveAtQuit == 1);
        }
        if (c.embedForm != 0) {
            CHECK(record.embedFrameAliveAtQuit == 1);
        }
        if (c.threadDialog != 0) {
            CHECK(record.dialogActiveAtQuit == 1);
            CAPTURE(record.dialogJoinMs);
            CHECK(record.dialogThreadJoined == 1);
        }
        if (foreign != nullptr) {
            DestroyWindow(foreign);
        }
    }
}
