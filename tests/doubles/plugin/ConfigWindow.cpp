#include "ConfigWindow.h"

#include "PluginShared.h"

namespace {

const wchar_t* const kConfigClass = L"KelvanTestConfig";

LRESULT CALLBACK ConfigWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    return DefWindowProcW(window, message, wParam, lParam);
}

}  // namespace

void RunConfigWindow(HINSTANCE module, HWND owner) {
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
    TestPluginRecord& record = PluginShared().record;
    record.configWindow = window;
    MSG message;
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
    if (window != nullptr && IsWindow(window)) {
        DestroyWindow(window);
    }
    record.configWindow = nullptr;
}
