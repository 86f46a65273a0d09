#include "Button.h"

Button::Button() {
    listener = nullptr;
    className = String("BUTTON");
    SetText(String("Button"));
    SetSize(100, 30);
    SetPosition(0, 0);
    SetStyle(WS_CHILD | WS_CLIPSIBLINGS | WS_TABSTOP | BS_NOTIFY | BS_PUSHBUTTON);
    SetExStyle(WS_EX_WINDOWEDGE);
}

Button::~Button() {}

bool Button::Create() {
    if (parentHwnd == nullptr) {
        return false;
    }
    // "BUTTON" belongs to the system: nothing to register, and the hook subclasses the button so
    // that its messages pass through SharedWindowProc on their way to the system's procedure.
    CreateNativeWindow();
    if (windowHandle == nullptr) {
        return false;
    }
    HFONT fontHandle = font != nullptr ? font->GetFontHandle() : nullptr;
    SendMessageW(windowHandle, WM_SETFONT, reinterpret_cast<WPARAM>(fontHandle), TRUE);
    EnableWindow(windowHandle, enabled);
    if (IsVisible()) {
        SetVisible(true);
    }
    return true;
}

void Button::SetListener(ButtonListener* newListener) {
    listener = newListener;
}

ButtonListener* Button::GetListener() {
    return listener;
}

void Button::FirePress() {
    if (listener != nullptr) {
        listener->OnButtonPressed(this);
    }
}
