/*
 * Stacks one window procedure on another: Exchange swaps them, and a window property named by the
 * caller keeps the old one for ProcedureBelow to read and TakeProcedureOff to put back. Putting on
 * and taking off need the same property and the same kind.
 */
#include "WindowProcedure.h"

namespace {

WNDPROC Exchange(HWND window, WNDPROC procedure, ProcedureKind kind) {
    const LONG_PTR value = reinterpret_cast<LONG_PTR>(procedure);
    const LONG_PTR previous = kind == ProcedureKind::Ansi
                                  ? SetWindowLongPtrA(window, GWLP_WNDPROC, value)
                                  : SetWindowLongPtrW(window, GWLP_WNDPROC, value);
    return reinterpret_cast<WNDPROC>(previous);
}

}  // namespace

bool PutProcedureOn(HWND window, WNDPROC procedure, const wchar_t* property, ProcedureKind kind) {
    WNDPROC below = Exchange(window, procedure, kind);
    if (below == nullptr) {
        return false;
    }
    if (!SetPropW(window, property, reinterpret_cast<HANDLE>(below))) {
        // Without the property the procedure below could not be found again, so the swap is
        // undone.
        Exchange(window, below, kind);
        return false;
    }
    return true;
}

WNDPROC ProcedureBelow(HWND window, const wchar_t* property) {
    return reinterpret_cast<WNDPROC>(GetPropW(window, property));
}

WNDPROC TakeProcedureOff(HWND window, const wchar_t* property, bool restore, ProcedureKind kind) {
    WNDPROC below = ProcedureBelow(window, property);
    if (below == nullptr) {
        return nullptr;
    }
    RemovePropW(window, property);
    if (restore) {
        // This replaces whatever procedure is on the window by now, so stacked procedures have to
        // come off in reverse order.
        Exchange(window, below, kind);
    }
    return below;
}

WNDPROC CurrentProcedure(HWND window, ProcedureKind kind) {
    const LONG_PTR current = kind == ProcedureKind::Ansi ? GetWindowLongPtrA(window, GWLP_WNDPROC)
                                                         : GetWindowLongPtrW(window, GWLP_WNDPROC);
    return reinterpret_cast<WNDPROC>(current);
}

void SetProcedure(HWND window, WNDPROC procedure, ProcedureKind kind) {
    Exchange(window, procedure, kind);
}
