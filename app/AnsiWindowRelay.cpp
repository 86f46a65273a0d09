#include "AnsiWindowRelay.h"

namespace {

// The procedure below the relay, as SetWindowLongA answered it: for the framework's Unicode
// procedure a handle that CallWindowProcA converts each message for.
const wchar_t kNextProperty[] = L"KelvanAnsiNext";

}  // namespace

AnsiWindowRelay::AnsiWindowRelay() : window(nullptr) {}

WNDPROC AnsiWindowRelay::Procedure() {
    return &AnsiWindowRelay::RelayProc;
}

bool AnsiWindowRelay::Install(HWND target) {
    if (target == nullptr || GetPropW(target, kNextProperty) != nullptr) {
        return false;
    }
    SetLastError(0);
    LONG next = SetWindowLongA(target, GWL_WNDPROC,
                               static_cast<LONG>(reinterpret_cast<LONG_PTR>(Procedure())));
    if (next == 0) {
        return false;
    }
    if (!SetPropW(target, kNextProperty, reinterpret_cast<HANDLE>(static_cast<LONG_PTR>(next)))) {
        SetWindowLongA(target, GWL_WNDPROC, next);
        return false;
    }
    window = target;
    return true;
}

bool AnsiWindowRelay::TakeBack() {
    if (window == nullptr || !IsWindow(window) || GetPropW(window, kNextProperty) == nullptr) {
        return false;
    }
    LONG relay = static_cast<LONG>(reinterpret_cast<LONG_PTR>(Procedure()));
    if (GetWindowLongA(window, GWL_WNDPROC) == relay) {
        return false;
    }
    SetWindowLongA(window, GWL_WNDPROC, relay);
    return true;
}

LRESULT CALLBACK AnsiWindowRelay::RelayProc(HWND window, UINT message, WPARAM wParam,
                                            LPARAM lParam) {
    WNDPROC next = reinterpret_cast<WNDPROC>(GetPropW(window, kNextProperty));
    if (next == nullptr) {
        return DefWindowProcA(window, message, wParam, lParam);
    }
    // The window's last message: the framework below gives the window back its own procedure.
    if (message == WM_NCDESTROY) {
        RemovePropW(window, kNextProperty);
    }
    return CallWindowProcA(next, window, message, wParam, lParam);
}
