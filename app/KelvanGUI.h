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
#include "NoticeLog.h"
#include "PlayerIpc.h"
#include "PlayerWindow.h"
#include "PluginHangNotice.h"
#include "PluginWindowCleanup.h"
#include "framework/String.h"

// The program's main window: the one the user sees, closes and configures the plug-in from (the
// player's hidden window and the plug-in's own windows live beside it). Its life is the engine's:
// the constructor opens the engine and, as its last step, starts streaming; closing the window
// closes the engine before the window goes. GUI thread.
class KelvanGUI : public Frame, public ButtonListener {
public:
    // applicationDirectory: the executable's directory, without a trailing backslash.
    explicit KelvanGUI(String applicationDirectory);
    ~KelvanGUI() override;

    void OnButtonPressed(Button* button) override;
    void OnClose() override;
    // Adds the player's IPC requests that plug-ins send to their parent window, the driver's
    // requests to be set up again, and the notices about a plug-in or a driver that could not be
    // used, a plug-in that faulted and one slower than real time, to the frame's routing.
    LRESULT HandleMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) override;

    // What takes back the program's windows from the plug-in, at its Quit and after it faulted
    // in code of its own on this thread. GUI thread.
    PluginQuitListener* WindowTakeBack();

private:
    // What the window is doing. The plug-in's Config and the engine's reset run while this
    // window still gets messages (Config runs a modal loop; the reset and the close answer the
    // messages other threads send to this one), and so does the constructor while it opens the
    // engine (getModule and Init may show message boxes). Unloading the plug-in under its own
    // Config crashes when Config returns, so a close waits for Config, for a reset and for the
    // opening; a reset waits for the opening and may run inside Config. A reset inside Config
    // goes back to InConfig when it is done.
    enum class Phase { Opening, Idle, InConfig, Resetting, Closing };
    // What the user, the driver or the engine asks of the window.
    enum class Request { Config, Close, Reset };
    enum class Admission { Now, Later, Refused };
    // The one table of what each phase allows.
    static Admission Admit(Phase phase, Request request);

    // What waits: for the window to be idle (a close), for the opening to end (a reset), or for
    // the notice on screen to be closed (the notices that came meanwhile). One bit each.
    enum Deferred : unsigned {
        kDeferredClose = 1u << 0,
        kDeferredReset = 1u << 1,
        kDeferredDriverNotice = 1u << 2,
        kDeferredFaultNotice = 1u << 3,
        kDeferredSlowNotice = 1u << 4,
    };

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
    // Told by the engine's watchdog when the plug-in stopped responding on this window's thread.
    PluginHangNotice hangNotice;
    Phase phase;
    unsigned deferred;  // Deferred bits
    // One notice at a time: a notice's box runs a modal loop of its own, in any phase.
    bool noticeShowing;
    const UINT resetMessage;  // EngineResetMessage()

    // Whether the request may be carried out now; one that must wait is kept (only a close or a
    // reset ever waits).
    bool RunsNow(Request request);
    // Takes a request that Admit answers Later for. True when it was waiting.
    bool TakeDeferred(Deferred what);
    // Carries out what waits and the phase now allows: the one place where deferred actions
    // happen. Every entry from the message loop ends here.
    void CarryOutDeferred();

    void RunConfig();
    void ResetDriver();
    void CloseNow();
    void ShowNotice(bool driverOnly);
    // The plug-in faulted while the program ran: "Config" goes off with it, and the user is told.
    void ShowFaultNotice();
    void ShowSlowNotice();
    // Shows one notice; the ones that come meanwhile wait until it has been closed.
    // Shows the notice, and writes it to standard error (NoticeLog.h).
    void ShowBox(NoticeKind kind, const std::wstring& text);
    void ShowBoxGuarded(const wchar_t* text, const wchar_t* title, UINT style);
};
