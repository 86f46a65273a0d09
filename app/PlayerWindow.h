#pragma once

#include <windows.h>

#include "PlayerIpc.h"
#include "framework/Window.h"

// A hidden top-level window of the player's main window class, "Winamp v1.x", for plug-ins that
// look for the player with FindWindowA instead of using hwndParent, often in a static
// initialiser while they load. It answers the same requests as the main window (one PlayerIpc
// serves both) and lives from before the plug-in is loaded until after it has been freed.
//
// Window classes belong to their process, so another program's window of this class does not
// stand in the way; a window created last lies on top of the Z order, where FindWindowA looks
// first, so a plug-in that asks while it loads finds this one. GUI thread.
class PlayerWindow : public Window {
public:
    static const wchar_t kClassName[];

    // ipc is borrowed and must outlive the native window.
    explicit PlayerWindow(PlayerIpc* ipc);
    ~PlayerWindow() override;

    LRESULT HandleMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) override;
    // A close request is not the program's: plug-ins keep this window's handle, and the program
    // ends by its main window.
    void OnClose() override;
    // Destroying this window does not end the message loop.
    void OnDestroy() override;

private:
    PlayerIpc* ipc;
};
