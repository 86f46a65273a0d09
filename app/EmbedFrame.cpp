#include "EmbedFrame.h"

EmbedFrame::EmbedFrame(HWND owner, const RECT& rect, bool resizable) : destroyed(false) {
    SetText(String());
    SetParentHandle(owner);  // the owner of a pop-up window
    SetPosition(rect.left, rect.top);
    SetSize(rect.right - rect.left, rect.bottom - rect.top);
    DWORD frameStyle = WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_CLIPCHILDREN;
    if (resizable) {
        frameStyle |= WS_THICKFRAME;
    }
    SetStyle(frameStyle);
    // Owned, so no taskbar button of its own.
    SetExStyle(WS_EX_CONTROLPARENT);
}

EmbedFrame::~EmbedFrame() {}

LRESULT EmbedFrame::HandleMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_SIZE) {
        FitContent();
        return 0;
    }
    return Window::HandleMessage(window, message, wParam, lParam);
}

void EmbedFrame::OnClose() {
    ShowWindow(GetHandle(), SW_HIDE);
}

void EmbedFrame::OnDestroy() {
    destroyed = true;
}

// The plug-in sizes its window when it creates it, and learns of every later size from the
// WM_SIZE that this move sends it.
void EmbedFrame::FitContent() {
    RECT client;
    if (!GetClientRect(GetHandle(), &client)) {
        return;
    }
    for (HWND child = GetWindow(GetHandle(), GW_CHILD); child != nullptr;
         child = GetWindow(child, GW_HWNDNEXT)) {
        SetWindowPos(child, nullptr, 0, 0, client.right, client.bottom,
                     SWP_NOZORDER | SWP_NOACTIVATE);
    }
}
