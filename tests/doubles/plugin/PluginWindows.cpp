/*
 * Uses the player's windows from inside the plug-in and records what it finds. A static
 * initialiser looks for the player while the library loads; OpenPluginWindows then puts ParentHook
 * in front of the parent's window procedure and asks for an embedded frame, each if the config
 * says so. ClosePluginWindows takes the frame down first and the hook after it. The windows are
 * handled on the host's window thread; embedView is also read by the audio thread, so it is
 * exchanged atomically.
 */
#include "PluginWindows.h"

#include <cstring>

#include "Faults.h"
#include "PluginShared.h"

namespace {

const wchar_t kViewClass[] = L"KelvanTestView";
const COLORREF kViewColour = RGB(0, 128, 255);

WNDPROC parentProc = nullptr;  // what SetWindowLongA answered: called directly
bool initReturned = false;     // hookFaultMessage counts from the end of Init
bool hookFaulted = false;
HWND subclassed = nullptr;
embedWindowState embedState;
HWND embedView = nullptr;  // read by the audio thread

// An ANSI hook, as such plug-ins write it: the old procedure is called as a function.
LRESULT CALLBACK ParentHook(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    CountCallAfterQuit();
    TestPluginRecord& record = PluginShared().record;
    InterlockedIncrement(&record.hookCalls);
    const TestPluginConfig& config = PluginShared().config;
    if (config.hookFaultMessage != 0 && message == static_cast<UINT>(config.hookFaultMessage) &&
        initReturned && !hookFaulted) {
        // Set before the fault, so that messages arriving while the host deals with it pass
        // through and do not fault again.
        hookFaulted = true;
        InterlockedIncrement(&record.faultsRaised);
        RaiseFault(config.faultKind);
    }
    // SetWindowLongA made the window an ANSI one, so the title arrives here as char text even when
    // it was set as wide text.
    if (message == WM_SETTEXT && lParam != 0 &&
        std::strcmp(reinterpret_cast<const char*>(lParam), "Kelvan") == 0) {
        record.hookSawTitle = 1;
    }
    return parentProc(window, message, wParam, lParam);
}

// Tells a procedure in a loaded module from the special value that SetWindowLongA may answer for a
// Unicode window, which only CallWindowProc can use: that value points to no committed, executable
// image page.
bool IsExecutableImage(const void* address) {
    MEMORY_BASIC_INFORMATION region;
    const DWORD executable = PAGE_EXECUTE | PAGE_EXECUTE_READ | PAGE_EXECUTE_READWRITE |
                             PAGE_EXECUTE_WRITECOPY;
    return VirtualQuery(address, &region, sizeof(region)) != 0 && region.State == MEM_COMMIT &&
           region.Type == MEM_IMAGE && (region.Protect & executable) != 0;
}

void SubclassParent(HWND parent) {
    TestPluginRecord& record = PluginShared().record;
    // Asked before the hook goes in, since an ANSI procedure makes the window report itself as
    // ANSI.
    record.parentUnicodeAtInit = IsWindowUnicode(parent) ? 1 : 0;
    // A LONG holds a whole address only in a 32-bit build, the only one that defines GWL_WNDPROC.
    parentProc = reinterpret_cast<WNDPROC>(static_cast<LONG_PTR>(SetWindowLongA(
        parent, GWL_WNDPROC, static_cast<LONG>(reinterpret_cast<LONG_PTR>(&ParentHook)))));
    record.oldProcIsCode = IsExecutableImage(reinterpret_cast<const void*>(parentProc)) ? 1 : 0;
    subclassed = parent;
}

void UnsubclassParent() {
    TestPluginRecord& record = PluginShared().record;
    LONG hook = static_cast<LONG>(reinterpret_cast<LONG_PTR>(&ParentHook));
    record.hookOnTopAtQuit = GetWindowLongA(subclassed, GWL_WNDPROC) == hook ? 1 : 0;
    // If another hook was set later, putting parentProc back would cut it out, so the window is
    // left as it is. parentProc keeps its value, because a ParentHook left in the chain still
    // calls it.
    if (PluginShared().config.subclassParent == 1 && record.hookOnTopAtQuit) {
        SetWindowLongA(subclassed, GWL_WNDPROC,
                       static_cast<LONG>(reinterpret_cast<LONG_PTR>(parentProc)));
    }
    subclassed = nullptr;
}

LRESULT CALLBACK ViewProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    CountCallAfterQuit();
    if (message == WM_PAINT) {
        PAINTSTRUCT paint;
        HDC dc = BeginPaint(window, &paint);
        HBRUSH brush = CreateSolidBrush(kViewColour);
        RECT client;
        GetClientRect(window, &client);
        FillRect(dc, &client, brush);
        DeleteObject(brush);
        EndPaint(window, &paint);
        InterlockedIncrement(&PluginShared().record.embedPaints);
        return 0;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

bool OpenEmbedFrame(winampDSPModule* module) {
    const TestPluginConfig& config = PluginShared().config;
    TestPluginRecord& record = PluginShared().record;
    std::memset(&embedState, 0, sizeof(embedState));
    embedState.flags = config.embedFlags;
    embedState.r = config.embedRect;
    HWND frame = nullptr;
    // Form 1 gets a function from the host and calls it with the state; other forms pass the state
    // in the message and get the frame straight back.
    if (config.embedForm == 1) {
        embedWindowFunction create = reinterpret_cast<embedWindowFunction>(
            SendMessageW(module->hwndParent, WM_USER, 0, IPC_GET_EMBEDIF));
        frame = create != nullptr ? create(&embedState) : nullptr;
    } else {
        frame = reinterpret_cast<HWND>(SendMessageW(module->hwndParent, WM_USER,
                                                    reinterpret_cast<WPARAM>(&embedState),
                                                    IPC_GET_EMBEDIF));
    }
    record.embedFrame = embedState.me;
    record.embedAnswerIsFrame = frame != nullptr && frame == embedState.me ? 1 : 0;
    if (frame == nullptr) {
        return false;
    }
    WNDCLASSW viewClass = {};
    viewClass.lpfnWndProc = ViewProc;
    viewClass.hInstance = module->hDllInstance;
    viewClass.lpszClassName = kViewClass;
    RegisterClassW(&viewClass);
    RECT client;
    GetClientRect(frame, &client);
    HWND view = CreateWindowExW(0, kViewClass, L"", WS_CHILD | WS_VISIBLE, 0, 0, client.right,
                                client.bottom, frame, nullptr, module->hDllInstance, nullptr);
    SetWindowTextA(frame, "Test plug-in view");
    ShowWindow(frame, SW_SHOWNA);
    record.embedView = view;
    // Published last, once the view exists, because DrawPluginView may read it at any moment on
    // the audio thread.
    InterlockedExchangePointer(reinterpret_cast<void**>(&embedView), view);
    return view != nullptr;
}

void CloseEmbedFrame(winampDSPModule* module) {
    TestPluginRecord& record = PluginShared().record;
    // Withdrawn first, so that later blocks no longer find a view that is about to go.
    InterlockedExchangePointer(reinterpret_cast<void**>(&embedView), nullptr);
    record.embedFrameAliveAtQuit = embedState.me != nullptr && IsWindow(embedState.me) ? 1 : 0;
    if (PluginShared().config.embedLeftBehind == 0 && embedState.me != nullptr) {
        // Destroying the frame also destroys its child view; the class can be unregistered only
        // when no window of it is left.
        DestroyWindow(embedState.me);
        UnregisterClassW(kViewClass, module->hDllInstance);
    }
}

// A static initialiser that runs while LoadLibrary loads the plug-in, before the host has
// called anything.
struct PlayerLookupAtLoad {
    PlayerLookupAtLoad() {
        if (!PluginShared().config.findPlayerAtLoad) {
            return;
        }
        TestPluginRecord& record = PluginShared().record;
        HWND player = FindWindowA("Winamp v1.x", nullptr);
        record.playerAtLoad = player;
        if (player == nullptr) {
            return;
        }
        GetWindowThreadProcessId(player, &record.playerProcess);
        // For a top-level window GetAncestor answers the desktop as the parent.
        record.playerTopLevel = GetAncestor(player, GA_PARENT) == GetDesktopWindow() ? 1 : 0;
        record.playerVisible = IsWindowVisible(player) ? 1 : 0;
        record.playerVersionAtLoad = static_cast<long>(SendMessageW(player, WM_USER, 0, 0));
        const wchar_t* directory =
            reinterpret_cast<const wchar_t*>(SendMessageW(player, WM_USER, 0, 1335));
        // A window of this process hands out pointers that can be read here.
        if (directory != nullptr && record.playerProcess == GetCurrentProcessId()) {
            lstrcpynW(record.playerIniDirectory, directory, kTestPluginPathCapacity);
            record.playerIniDirectoryReadable = 1;
        }
    }
};
PlayerLookupAtLoad playerLookupAtLoad;

}  // namespace

bool OpenPluginWindows(winampDSPModule* module) {
    const TestPluginConfig& config = PluginShared().config;
    if (config.subclassParent != 0) {
        SubclassParent(module->hwndParent);
    }
    if (config.embedForm != 0 && !OpenEmbedFrame(module)) {
        return false;
    }
    return true;
}

void PluginWindowsInitReturned() {
    initReturned = true;
    // Lets the hook fault once more after each Init.
    hookFaulted = false;
}

void ClosePluginWindows(winampDSPModule* module) {
    const TestPluginConfig& config = PluginShared().config;
    TestPluginRecord& record = PluginShared().record;
    if (config.findPlayerAtLoad) {
        record.playerAliveAtQuit = IsWindow(record.playerAtLoad) ? 1 : 0;
    }
    if (config.embedForm != 0) {
        CloseEmbedFrame(module);
    }
    if (subclassed != nullptr) {
        UnsubclassParent();
    }
}

void DrawPluginView() {
    // Comparing with null and storing null changes nothing: this is an atomic read.
    HWND view = static_cast<HWND>(InterlockedCompareExchangePointer(
        reinterpret_cast<void**>(&embedView), nullptr, nullptr));
    if (view != nullptr) {
        // Only marks the view as needing paint; ViewProc paints on the window's own thread. FALSE
        // skips the erase, as the brush covers the whole client area.
        InvalidateRect(view, nullptr, FALSE);
    }
}
