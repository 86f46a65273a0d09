// A stand-in for the program in the tools' tests: a top-level window titled "Kelvan" (or the
// title given) whose client area is pure red, that ends with the given exit code when it is
// closed, or closes itself after the given milliseconds.
//   fakekelvan.exe EXITCODE [TITLE] [SELFCLOSEMS]
#include <windows.h>

#include <cstdlib>

namespace {

int exitCode = 0;

LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_PAINT: {
        PAINTSTRUCT paint;
        HDC dc = BeginPaint(window, &paint);
        HBRUSH red = CreateSolidBrush(RGB(255, 0, 0));
        RECT client;
        GetClientRect(window, &client);
        FillRect(dc, &client, red);
        DeleteObject(red);
        EndPaint(window, &paint);
        return 0;
    }
    case WM_TIMER:
        PostMessageW(window, WM_CLOSE, 0, 0);
        return 0;
    case WM_DESTROY:
        PostQuitMessage(exitCode);
        return 0;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    exitCode = argc > 1 ? _wtoi(argv[1]) : 0;
    const wchar_t* title = argc > 2 ? argv[2] : L"Kelvan";
    WNDCLASSW windowClass = {};
    windowClass.lpfnWndProc = WindowProc;
    windowClass.hInstance = GetModuleHandleW(nullptr);
    windowClass.lpszClassName = L"FakeKelvan";
    windowClass.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    RegisterClassW(&windowClass);
    HWND window = CreateWindowW(L"FakeKelvan", title, WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU,
                                100, 100, 150, 135, nullptr, nullptr, windowClass.hInstance,
                                nullptr);
    ShowWindow(window, SW_SHOW);
    UpdateWindow(window);
    if (argc > 3) {
        SetTimer(window, 1, static_cast<UINT>(_wtoi(argv[3])), nullptr);
    }
    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    return static_cast<int>(message.wParam);
}
