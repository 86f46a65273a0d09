#pragma once

#include <windows.h>

#include <string>

#include "AnsiWindowRelay.h"
#include "framework/Button.h"
#include "framework/ButtonListener.h"
#include "EmbedWindowService.h"
#include "EnginePlayback.h"
#include "framework/Frame.h"
#include "framework/Icon.h"
#include "PlayerIpc.h"
#include "PlayerWindow.h"
#include "PluginWindowCleanup.h"
#include "framework/String.h"

// The program's only window. Its life is the engine's: the constructor opens the engine and, as
// its last step, starts streaming; closing the window closes the engine before the window goes.
class KelvanGUI : public Frame, public ButtonListener {
public:
    // applicationDirectory: the executable's directory, without a trailing backslash.
    explicit KelvanGUI(String applicationDirectory);
    virtual ~KelvanGUI();

    virtual void OnButtonPressed(Button* button);
    virtual void OnClose();
    // Adds the player's IPC requests that plug-ins send to their parent window, the driver's
    // requests to be set up again, and the notices about a plug-in or a driver that could not be
    // used, a plug-in that faulted and one slower than real time, to the frame's routing.
    virtual LRESULT HandleMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

private:
    Button configButton;
    Button aboutButton;
    Icon appIcon;
    EnginePlayback playback;
    PlayerIpc playerIpc;
    // Plug-ins written for the player find its window by class, take the window they are given
    // for an ANSI one, and ask for embedded windows. All of it is in place before the plug-in is
    // loaded and stays until it has been freed.
    EmbedWindowService embedWindows;
    PlayerWindow playerWindow;
    AnsiWindowRelay mainRelay;
    AnsiWindowRelay playerRelay;
    PluginWindowCleanup windowCleanup;
    // The plug-in's Config runs a modal loop inside OnButtonPressed while this window still gets
    // messages: a second press must not enter it again, and a close must wait until it returns,
    // since unloading the plug-in under its own Config crashes when Config returns. The same
    // holds while the constructor opens the engine: getModule and Init may show message boxes.
    bool configRunning;
    bool opening;
    bool closePending;
    // While the engine closes it answers the messages that other threads send to this one (a
    // plug-in asks the player from its audio thread); a close or a press sent meanwhile is done.
    bool closing;
    // The same holds while the engine resets the driver: a close then waits for the reset. A reset
    // request that comes while the constructor runs is carried out once it has finished.
    bool resetting;
    bool resetPending;
    const UINT resetMessage;  // EngineResetMessage()
    // One notice at a time; a failed reset while one is up is told when it has been closed.
    bool noticeShowing;
    bool noticePending;
    bool faultNoticePending;
    bool slowNoticePending;

    void ShowNotice(bool driverOnly);
    // The plug-in faulted while the program ran: "Config" goes off with it, and the user is told.
    void ShowFaultNotice();
    void ShowSlowNotice();
    // Shows one notice; the ones that came meanwhile follow once it has been closed.
    void ShowBox(const std::wstring& text);
    void ResetDriver();
    void CloseNow();
};
