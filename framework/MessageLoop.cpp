#include "MessageLoop.h"

#include <windows.h>

#include "Component.h"
#include "Window.h"

namespace {

// True when the Tab press was handled here by moving the focus; the message is then consumed.
bool MoveFocusOnTab(const MSG& message) {
    if (message.message != WM_KEYDOWN || message.wParam != VK_TAB || message.hwnd == nullptr) {
        return false;
    }
    Component* component = static_cast<Component*>(GetPropW(message.hwnd, L"Zel"));
    if (component == nullptr) {
        return false;
    }
    Object* object = component;
    // Every Window is also a Component, so the Window test comes first.
    if (dynamic_cast<Window*>(object) != nullptr) {
        HWND next = GetNextDlgTabItem(message.hwnd, nullptr, FALSE);
        if (next == nullptr) {
            return false;
        }
        SetFocus(next);
        return true;
    }
    Component* control = dynamic_cast<Component*>(object);
    if (control == nullptr) {
        return false;
    }
    HWND parent = control->GetParentHandle();
    if (parent == nullptr) {
        return false;
    }
    HWND next = GetNextDlgTabItem(parent, control->GetHandle(), FALSE);
    // Ctrl+Tab belongs to the control itself.
    if (next == nullptr || GetKeyState(VK_CONTROL) < 0) {
        return false;
    }
    SetFocus(next);
    return true;
}

// A modeless dialog that a plug-in opens on this thread has no loop of its own: its keyboard
// navigation (Tab, arrows, Enter, Esc) comes from IsDialogMessage, as a dialog's own loop would
// give it, while it is the active window. The framework's windows are not dialogs.
bool HandledByForeignDialog(MSG& message) {
    HWND active = GetActiveWindow();
    if (active == nullptr || GetPropW(active, L"Zel") != nullptr) {
        return false;
    }
    wchar_t className[16] = {};
    if (GetClassNameW(active, className, 16) == 0 || lstrcmpW(className, L"#32770") != 0) {
        return false;
    }
    return IsDialogMessageW(active, &message) != FALSE;
}

}  // namespace

bool RunMessageLoopStep(MessageFilter* filter) {
    MSG message;
    // GetMessageW gives -1 only for an invalid window filter or message record, neither of
    // which can occur here; it ends the loop like WM_QUIT.
    if (GetMessageW(&message, nullptr, 0, 0) <= 0) {
        return false;
    }
    if (filter != nullptr && !filter->LetThrough(message)) {
        return true;
    }
    if (!MoveFocusOnTab(message) && !HandledByForeignDialog(message)) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    if (filter != nullptr) {
        filter->Dispatched();
    }
    return true;
}

void RunMessageLoop() {
    while (RunMessageLoopStep(nullptr)) {
    }
}
