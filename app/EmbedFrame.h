#pragma once

#include <windows.h>

#include "framework/Window.h"

// The frame that the embedded-window service makes for a plug-in: a captioned top-level window
// owned by the main window, resizable unless the plug-in asked otherwise, whose content (the
// plug-in's own child windows) always fills its client area. It stays hidden until the plug-in
// shows it. The frame belongs to the plug-in, which destroys it, usually at Quit; the close
// button therefore only hides it, as the player did, and the plug-in's windows stay valid while
// it runs. GUI thread.
class EmbedFrame : public Window {
public:
    // rect: the outer rectangle on the screen.
    EmbedFrame(HWND owner, const RECT& rect, bool resizable);
    ~EmbedFrame() override;

    LRESULT HandleMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) override;
    // Hides the frame.
    void OnClose() override;
    // Marks the frame as gone; the message loop goes on.
    void OnDestroy() override;

    // True once the native window has been destroyed, by whomever; the object may then go.
    bool IsDestroyed() const { return destroyed; }

private:
    bool destroyed;

    void FitContent();
};
