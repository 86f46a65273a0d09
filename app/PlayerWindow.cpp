/*
 * Sets up the player's window in its constructor and offers each IPC message to the borrowed
 * PlayerIpc first; what that does not answer goes on to Window.
 */
#include "PlayerWindow.h"

#include "winamp/WinampDsp.h"

const wchar_t PlayerWindow::kClassName[] = L"Winamp v1.x";

PlayerWindow::PlayerWindow(PlayerIpc* playerIpc) : ipc(playerIpc) {
    className = String(kClassName);
    // This field holds a pointer, not a copy, so className must keep its text until the class is
    // registered.
    windowClass.lpszClassName = className.GetWideText();
    SetText(String("Kelvan"));
    // Hidden, and no taskbar button should it ever be shown.
    SetExStyle(WS_EX_TOOLWINDOW);
    SetPosition(0, 0);
}

PlayerWindow::~PlayerWindow() {}

LRESULT PlayerWindow::HandleMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_WA_IPC && ipc != nullptr) {
        LRESULT answer = 0;
        if (ipc->Answer(wParam, lParam, &answer)) {
            return answer;
        }
    }
    return Window::HandleMessage(window, message, wParam, lParam);
}

void PlayerWindow::OnClose() {}

void PlayerWindow::OnDestroy() {}
