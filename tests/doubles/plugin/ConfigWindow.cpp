/*
 * Runs the plug-in's settings window in a nested message loop on the calling thread, so
 * RunConfigWindow returns only once the window is destroyed or the loop is broken off. Both this
 * window and the marker window are published in the shared record, where a test finds them and
 * talks to them with WM_APP: the first raises the configured fault if armed, the second counts.
 * The marker window has no loop of its own and relies on whatever loop its creating thread runs.
 */
#include "ConfigWindow.h"

#include "Faults.h"
#include "PluginShared.h"

namespace {

const wchar_t* const kConfigClass = L"KelvanTestConfig";
const wchar_t* const kMarkerClass = L"KelvanTestMarker";

// Set while a window like a dialog box runs that is to fault on WM_APP.
bool faultOnMessage = false;

LRESULT CALLBACK ConfigWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    // The count goes up before the fault, since RaiseFault normally does not come back.
    if (message == WM_APP && faultOnMessage) {
        InterlockedIncrement(&PluginShared().record.faultsRaised);
        RaiseFault(PluginShared().config.faultKind);
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

LRESULT CALLBACK MarkerWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_APP) {
        InterlockedIncrement(&PluginShared().record.markerCount);
        return 0;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

}  // namespace

void RunConfigWindow(HINSTANCE module, HWND owner, bool likeADialogBox) {
    WNDCLASSW windowClass = {};
    windowClass.lpfnWndProc = ConfigWindowProc;
    windowClass.hInstance = module;
    windowClass.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    windowClass.lpszClassName = kConfigClass;
    RegisterClassW(&windowClass);  // fails harmlessly when already registered

    HWND window = CreateWindowExW(0, kConfigClass, L"Kelvan Test Config",
                                  WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_VISIBLE,
                                  CW_USEDEFAULT, CW_USEDEFAULT, 240, 120, owner, nullptr, module,
                                  nullptr);
    // Armed before the window handle is published below, so a WM_APP from a test that found the
    // handle there meets the flag already set.
    faultOnMessage = likeADialogBox && PluginShared().config.faultCall == TP_FaultInConfig;
    if (likeADialogBox) {
        EnableWindow(owner, FALSE);
    }
    // Told only now: a test that finds the window expects the owner disabled already.
    TestPluginRecord& record = PluginShared().record;
    record.configWindow = window;
    MSG message;
    // DefWindowProcW answers WM_CLOSE by destroying the window and posts no WM_QUIT, so IsWindow
    // is what ends the loop. A failed creation skips it.
    while (window != nullptr && IsWindow(window)) {
        BOOL got = GetMessageW(&message, nullptr, 0, 0);
        if (got == 0) {
            PostQuitMessage(static_cast<int>(message.wParam));
            break;
        }
        if (got < 0) {
            break;
        }
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    if (likeADialogBox) {
        EnableWindow(owner, TRUE);
    }
    // The window is still alive here only when WM_QUIT or a GetMessageW error broke the loop.
    if (window != nullptr && IsWindow(window)) {
        DestroyWindow(window);
    }
    faultOnMessage = false;
    record.configWindow = nullptr;
}

void CreateMarkerWindow(HINSTANCE module) {
    WNDCLASSW windowClass = {};
    windowClass.lpfnWndProc = MarkerWindowProc;
    windowClass.hInstance = module;
    windowClass.lpszClassName = kMarkerClass;
    RegisterClassW(&windowClass);  // fails harmlessly when already registered
    PluginShared().record.markerWindow = CreateWindowExW(
        0, kMarkerClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, module, nullptr);
}

void DestroyMarkerWindow() {
    TestPluginRecord& record = PluginShared().record;
    HWND window = record.markerWindow;
    // Cleared before the window goes, so the record names no dying window. Config calls this even
    // when it created no marker, hence the null check.
    record.markerWindow = nullptr;
    if (window != nullptr) {
        DestroyWindow(window);
    }
}
