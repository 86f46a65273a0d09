// The windows that plug-ins written for the player expect, in this process: the ANSI relay on a
// framework window, the player's "Winamp v1.x" window, and the embedded-window service with its
// frames, asked for from this thread, from another thread and from outside.
#include <doctest/doctest.h>
#include <windows.h>

#include <string>

#include "app/AnsiWindowRelay.h"
#include "app/EmbedWindowService.h"
#include "framework/Frame.h"
#include "tests/support/FrameworkTestSetup.h"
#include "app/PlayerIpc.h"
#include "app/PlayerWindow.h"
#include "winamp/WinampDsp.h"

namespace {

// A frame that counts what reaches its object and keeps the last text it was given.
class CountingFrame : public Frame {
public:
    int userMessages = 0;
    std::wstring lastText;
    LRESULT HandleMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) override {
        if (message == WM_USER) {
            ++userMessages;
            return 77;
        }
        if (message == WM_SETTEXT && lParam != 0) {
            lastText = reinterpret_cast<const wchar_t*>(lParam);
        }
        return Frame::HandleMessage(window, message, wParam, lParam);
    }
};

// A plug-in's ANSI hook that calls the procedure it replaced as a function.
WNDPROC replaced = nullptr;
int hookCalls = 0;
LRESULT CALLBACK DirectHook(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    ++hookCalls;
    return replaced(window, message, wParam, lParam);
}

LONG AsLong(WNDPROC procedure) {
    return static_cast<LONG>(reinterpret_cast<LONG_PTR>(procedure));
}

// What a text becomes on its way through the ANSI code page.
std::wstring ThroughCodePage(const std::wstring& text) {
    char narrow[256] = {};
    WideCharToMultiByte(CP_ACP, 0, text.c_str(), -1, narrow, 256, nullptr, nullptr);
    wchar_t wide[256] = {};
    MultiByteToWideChar(CP_ACP, 0, narrow, -1, wide, 256);
    return wide;
}

void DropQuitMessage() {
    MSG message;
    PeekMessageW(&message, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE);
}

bool QuitMessagePosted() {
    MSG message;
    return PeekMessageW(&message, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE) != FALSE;
}

}  // namespace

TEST_CASE("the ANSI relay: a hook that calls what SetWindowLongA answered reaches the window") {
    PrepareFramework();
    CountingFrame frame;
    HWND window = frame.GetHandle();
    REQUIRE(IsWindowUnicode(window));
    AnsiWindowRelay relay;
    REQUIRE(relay.Install(window));
    CHECK_FALSE(IsWindowUnicode(window));
    CHECK(GetWindowLongA(window, GWL_WNDPROC) == AsLong(AnsiWindowRelay::Procedure()));
    CHECK_FALSE(relay.Install(window));  // once is enough
    CHECK(SendMessageW(window, WM_USER, 0, 0) == 77);

    hookCalls = 0;
    replaced = reinterpret_cast<WNDPROC>(static_cast<LONG_PTR>(
        SetWindowLongA(window, GWL_WNDPROC, AsLong(&DirectHook))));
    CHECK(AsLong(replaced) == AsLong(AnsiWindowRelay::Procedure()));
    CHECK(SendMessageW(window, WM_USER, 0, 0) == 77);
    CHECK(frame.userMessages == 2);
    CHECK(hookCalls == 1);

    // Texts reach the framework through the ANSI code page: what it can spell arrives whole.
    const std::wstring texts[] = {L"Kelvan", L"Gr\u00fc\u00dfe \u0416\u4e2d\u20ac"};
    for (const std::wstring& text : texts) {
        SetWindowTextW(window, text.c_str());
        CHECK(frame.lastText == ThroughCodePage(text));
        wchar_t read[64] = {};
        GetWindowTextW(window, read, 64);
        CHECK(std::wstring(read) == ThroughCodePage(text));
    }
    CHECK(ThroughCodePage(L"Kelvan") == L"Kelvan");

    // A hook left behind is dropped: nothing reaches it any more, the window still works.
    CHECK(relay.TakeBack());
    CHECK(GetWindowLongA(window, GWL_WNDPROC) == AsLong(AnsiWindowRelay::Procedure()));
    hookCalls = 0;
    CHECK(SendMessageW(window, WM_USER, 0, 0) == 77);
    CHECK(hookCalls == 0);
    CHECK_FALSE(relay.TakeBack());

    DestroyWindow(window);
    DropQuitMessage();
}

TEST_CASE("the player's window: found by class, answers the requests, outlives a close request") {
    PrepareFramework();
    wchar_t temp[MAX_PATH] = {};
    GetTempPathW(MAX_PATH, temp);
    std::wstring folder(temp);
    folder.resize(folder.size() - 1);  // no trailing backslash
    PlayerIpc ipc(String(folder.c_str()), nullptr);
    EmbedWindowService embedWindows;
    ipc.SetEmbedWindows(&embedWindows);
    PlayerWindow player(&ipc);
    REQUIRE(player.Create());
    HWND window = player.GetHandle();

    CHECK(FindWindowA("Winamp v1.x", nullptr) == window);
    CHECK_FALSE(IsWindowVisible(window));
    CHECK(GetAncestor(window, GA_PARENT) == GetDesktopWindow());
    CHECK(SendMessageA(window, WM_USER, 0, IPC_GETVERSION) == 0x5066);
    CHECK(std::wstring(reinterpret_cast<const wchar_t*>(
              SendMessageW(window, WM_USER, 0, IPC_GETINIDIRECTORYW))) == folder);
    CHECK(SendMessageW(window, WM_USER, 0, IPC_GET_EMBEDIF) ==
          reinterpret_cast<LRESULT>(&EmbedWindowService::EmbedFunction));

    SendMessageW(window, WM_CLOSE, 0, 0);
    CHECK(IsWindow(window));
    DestroyWindow(window);
    CHECK_FALSE(IsWindow(window));
    CHECK_FALSE(QuitMessagePosted());
}

namespace {

int viewMessages = 0;
LRESULT CALLBACK CountingView(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    ++viewMessages;
    return DefWindowProcW(window, message, wParam, lParam);
}

// The main window as the program has it: it answers the player's requests through the PlayerIpc.
class PlayerFrame : public Frame {
public:
    PlayerIpc* ipc = nullptr;
    LRESULT HandleMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) override {
        LRESULT answer = 0;
        if (message == WM_WA_IPC && ipc->Answer(wParam, lParam, &answer)) {
            return answer;
        }
        return Frame::HandleMessage(window, message, wParam, lParam);
    }
};

struct OtherThreadRequest {
    EmbedWindowService* service;
    embedWindowState* state;
    HWND answer;
};

DWORD WINAPI AskFromOtherThread(void* parameter) {
    OtherThreadRequest* request = static_cast<OtherThreadRequest*>(parameter);
    request->answer = request->service->CreateFrame(request->state);
    return 0;
}

// Runs the request on a thread of its own while this thread, the frames' owner's, answers the
// messages sent to it meanwhile.
HWND CreateFrameOnOtherThread(EmbedWindowService& service, embedWindowState* state) {
    OtherThreadRequest request = {&service, state, nullptr};
    HANDLE thread = CreateThread(nullptr, 0, AskFromOtherThread, &request, 0, nullptr);
    while (MsgWaitForMultipleObjects(1, &thread, FALSE, 10000, QS_ALLINPUT) == WAIT_OBJECT_0 + 1) {
        MSG message;
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            DispatchMessageW(&message);
        }
    }
    CloseHandle(thread);
    return request.answer;
}

}  // namespace

TEST_CASE("embedded frames: where they go, who owns them, and what becomes of those left behind") {
    PrepareFramework();
    PlayerFrame owner;
    HWND main = owner.GetHandle();
    String folder(L"C:\\windows");
    PlayerIpc ipc(folder, nullptr);
    owner.ipc = &ipc;
    EmbedWindowService service;
    service.SetOwner(main);
    ipc.SetEmbedWindows(&service);

    RECT work;
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
    struct RectCase {
        const char* name;
        RECT asked;
        RECT expected;
    };
    const RectCase rects[] = {
        {"as asked", {50, 60, 250, 200}, {50, 60, 250, 200}},
        {"empty, at its corner", {70, 90, 70, 90}, {70, 90, 390, 330}},
        {"inverted", {300, 300, 200, 100}, {300, 300, 620, 540}},
        {"all zero", {0, 0, 0, 0}, {work.left, work.top, work.left + 320, work.top + 240}},
    };
    for (const RectCase& c : rects) {
        CAPTURE(std::string(c.name));
        embedWindowState state = {};
        state.r = c.asked;
        LRESULT answer = 0;
        REQUIRE(ipc.Answer(reinterpret_cast<WPARAM>(&state), IPC_GET_EMBEDIF, &answer));
        HWND frame = reinterpret_cast<HWND>(answer);
        REQUIRE(frame != nullptr);
        CHECK(state.me == frame);
        RECT outer;
        GetWindowRect(frame, &outer);
        CHECK(outer.left == c.expected.left);
        CHECK(outer.top == c.expected.top);
        CHECK(outer.right == c.expected.right);
        CHECK(outer.bottom == c.expected.bottom);
        CHECK(GetWindow(frame, GW_OWNER) == main);
        CHECK_FALSE(IsWindowVisible(frame));
        CHECK((GetWindowLongW(frame, GWL_STYLE) & WS_THICKFRAME) != 0);
        DestroyWindow(frame);
    }
    CHECK(service.FrameCount() == 0);
    CHECK_FALSE(QuitMessagePosted());

    // The function form; the frame fits its content to the client area and hides on close.
    LRESULT function = 0;
    REQUIRE(ipc.Answer(0, IPC_GET_EMBEDIF, &function));
    embedWindowFunction create = reinterpret_cast<embedWindowFunction>(function);
    embedWindowState fixed = {};
    fixed.flags = EMBED_FLAGS_NORESIZE;
    fixed.r = {10, 10, 210, 160};
    HWND frame = create(&fixed);
    REQUIRE(frame != nullptr);
    CHECK((GetWindowLongW(frame, GWL_STYLE) & WS_THICKFRAME) == 0);
    WNDCLASSW viewClass = {};
    viewClass.lpfnWndProc = CountingView;
    viewClass.hInstance = GetModuleHandleW(nullptr);
    viewClass.lpszClassName = L"KelvanAppTestView";
    RegisterClassW(&viewClass);
    HWND view = CreateWindowExW(0, L"KelvanAppTestView", L"", WS_CHILD | WS_VISIBLE, 0, 0, 5, 5,
                                frame, nullptr, GetModuleHandleW(nullptr), nullptr);
    REQUIRE(view != nullptr);
    ShowWindow(frame, SW_SHOWNA);
    SetWindowPos(frame, nullptr, 0, 0, 300, 250, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    RECT client, viewRect;
    GetClientRect(frame, &client);
    GetClientRect(view, &viewRect);
    CHECK(viewRect.right == client.right);
    CHECK(viewRect.bottom == client.bottom);
    SendMessageW(frame, WM_SYSCOMMAND, SC_CLOSE, 0);
    CHECK_FALSE(IsWindowVisible(frame));
    CHECK(IsWindow(frame));

    // Asked from another thread: made on this one, which owns the main window.
    embedWindowState fromThread = {};
    fromThread.r = {20, 20, 220, 170};
    HWND other = CreateFrameOnOtherThread(service, &fromThread);
    REQUIRE(other != nullptr);
    CHECK(fromThread.me == other);
    CHECK(GetWindowThreadProcessId(other, nullptr) == GetCurrentThreadId());

    // States that are no writable memory of this process get nothing, and nothing breaks.
    const void* notStates[] = {reinterpret_cast<void*>(16),
                               reinterpret_cast<void*>(&PrepareFramework), "read-only text"};
    for (const void* notState : notStates) {
        LRESULT answer = 1;
        CHECK(ipc.Answer(reinterpret_cast<WPARAM>(notState), IPC_GET_EMBEDIF, &answer));
        CHECK(answer == 0);
    }
    CHECK(create(nullptr) == nullptr);
    CHECK(service.FrameCount() == 2);

    // Left behind after the plug-in's Quit: destroyed, without a call into the view.
    viewMessages = 0;
    CHECK(service.DestroyLeftovers() == 2);
    CHECK_FALSE(IsWindow(frame));
    CHECK_FALSE(IsWindow(view));
    CHECK_FALSE(IsWindow(other));
    CHECK(viewMessages == 0);
    CHECK(service.FrameCount() == 0);
    CHECK(service.DestroyLeftovers() == 0);
    CHECK_FALSE(QuitMessagePosted());
    CHECK(IsWindow(main));

    DestroyWindow(main);
    DropQuitMessage();
}
