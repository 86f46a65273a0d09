#include "AnsiWindowRelay.h"

#include "framework/WindowProcedure.h"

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
    if (!PutProcedureOn(target, Procedure(), kNextProperty, ProcedureKind::Ansi)) {
        return false;
    }
    window = target;
    return true;
}

bool AnsiWindowRelay::TakeBack() {
    if (window == nullptr || !IsWindow(window) || GetPropW(window, kNextProperty) == nullptr) {
        return false;
    }
    if (CurrentProcedure(window, ProcedureKind::Ansi) == Procedure()) {
        return false;
    }
    SetProcedure(window, Procedure(), ProcedureKind::Ansi);
    return true;
}

LRESULT CALLBACK AnsiWindowRelay::RelayProc(HWND window, UINT message, WPARAM wParam,
                                            LPARAM lParam) {
    WNDPROC next = ProcedureBelow(window, kNextProperty);
    if (next == nullptr) {
        return DefWindowProcA(window, message, wParam, lParam);
    }
    // The window's last message: the framework below gives the window back its own procedure.
    if (message == WM_NCDESTROY) {
        TakeProcedureOff(window, kNextProperty, false);
    }
    return CallWindowProcA(next, window, message, wParam, lParam);
}
