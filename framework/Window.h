#pragma once

#include <windows.h>

#include "Component.h"
#include "Icon.h"

// The framework's top-level window: a hidden pop-up on the taskbar that lets Tab step through
// its children and accepts dropped files. It routes its children's notifications, its menu
// commands and its timer ticks to the objects that own them; destroying it ends the message loop.
class Window : public Component {
public:
    Window();
    ~Window() override;

    LRESULT HandleMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) override;

    // Sets the icon of the window's own class; the caller keeps the icon alive while it shows.
    // Null clears the class icon.
    virtual void SetIcon(Icon* icon);
    // Called for WM_CLOSE; destroys the window. Override to shut down first.
    virtual void OnClose();
    // Called for WM_DESTROY; posts the quit message with code 0.
    virtual void OnDestroy();
    // Centres the stored size on the primary screen, through SetPosition.
    virtual void CenterOnScreen();
    // Makes the component a child of this window and creates it; false for a null child, for a
    // window without a native window, or when the child's Create fails.
    virtual bool AddChild(Component* child);
};
