// A stand-in for the program in the tools' tests: a top-level window titled "Kelvan" (or the
// title given) whose client area is pure red, that ends with the given exit code (decimal or
// 0x...) when it is closed, or closes itself after the given milliseconds (0: never). With "box"
// it opens a message box owned by its window, captioned "Fake notice", once it shows, and like
// the program carries out a close that comes while the box is open only once the box is closed.
// With "crash" it writes through a null pointer once it shows.
//   fakekelvan.exe EXITCODE [TITLE] [SELFCLOSEMS] [box|crash]
#include <windows.h>

#include <cstdint>
#include <cstdlib>
#include <cwchar>

namespace {

const UINT kOpenBox = WM_APP + 1;
const UINT kCrash = WM_APP + 2;

// Read at run time, so that the compiler cannot see the null pointer and put a trap there instead.
volatile uintptr_t nowhere = 0;

DWORD exitCode = 0;
bool boxOpen = false;
bool closePending = false;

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
    case kOpenBox:
        boxOpen = true;
        MessageBoxW(window, L"A box that a close waits for.", L"Fake notice", MB_OK);
        boxOpen = false;
        if (closePending) {
            DestroyWindow(window);
        }
        return 0;
    case kCrash:
        *reinterpret_cast<volatile int*>(nowhere) = 1;
        return 0;
    case WM_CLOSE:
        if (boxOpen) {
            closePending = true;
            return 0;
        }
        break;
    case WM_DESTROY:
        PostQuitMessage(static_cast<int>(exitCode));
        return 0;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    exitCode = argc > 1 ? std::wcstoul(argv[1], nullptr, 0) : 0;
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
    if (argc > 3 && _wtoi(argv[3]) > 0) {
        SetTimer(window, 1, static_cast<UINT>(_wtoi(argv[3])), nullptr);
    }
    if (argc > 4 && std::wcscmp(argv[4], L"box") == 0) {
        PostMessageW(window, kOpenBox, 0, 0);
    }
    if (argc > 4 && std::wcscmp(argv[4], L"crash") == 0) {
        PostMessageW(window, kCrash, 0, 0);
    }
    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    return static_cast<int>(message.wParam);
}
