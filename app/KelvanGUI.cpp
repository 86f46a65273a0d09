#include "KelvanGUI.h"

#include <string>

#include "engine/Engine.h"
#include "engine/jail/WindowThreadGuard.h"
#include "EngineNotice.h"
#include "winamp/WinampDsp.h"

namespace {

const wchar_t kAboutText[] =
    L"Kelvan v1.0\n"
    L"\n"
    L"Created with Zel Framework v0.1.6\n"
    L"Written by the Kelvan Engine developers.\n"
    L"Uses ASIO technology.";

// Posted by the constructor, so that the notice comes once the window is shown and the loop runs;
// wParam 1 after a failed reset, which tells about the driver only.
const UINT kShowNotice = WM_APP + 1;
// Posted by the constructor when a close or a reset came while it opened the engine: the window
// cannot go inside its own constructor, so the message loop carries them out.
const UINT kCarryOutDeferred = WM_APP + 2;

}  // namespace

KelvanGUI::KelvanGUI(String applicationDirectory)
    : playerIpc(applicationDirectory, &playback), playerWindow(&playerIpc),
      windowCleanup(&mainRelay, &playerRelay, &embedWindows), phase(Phase::Opening), deferred(0),
      noticeShowing(false), resetMessage(EngineResetMessage()) {
    embedWindows.SetOwner(GetHandle());
    playerIpc.SetEmbedWindows(&embedWindows);
    playerWindow.Create();
    mainRelay.Install(GetHandle());
    playerRelay.Install(playerWindow.GetHandle());

    EngineOpen(applicationDirectory.GetWideText(), GetHandle(), &hangNotice);

    SetText(String("Kelvan"));
    SetSize(150, 135);

    configButton.SetText(String("Config"));
    configButton.SetPosition(20, 20);
    configButton.SetListener(this);

    aboutButton.SetText(String("About"));
    aboutButton.SetPosition(20, 60);
    aboutButton.SetListener(this);

    // Without a plug-in there is nothing to configure.
    if (EngineGetPluginStatus().result != PluginLoaded) {
        configButton.SetEnabled(false);
    }

    AddChild(&configButton);
    AddChild(&aboutButton);

    appIcon.LoadFromResource(101);
    SetIcon(&appIcon);

    EngineStart();
    phase = Phase::Idle;
    // What could not be used, the user is told once the window shows.
    if (EngineGetPluginStatus().result != PluginLoaded ||
        EngineGetDriverStatus().problem != DriverReady) {
        PostMessageW(GetHandle(), kShowNotice, 0, 0);
    }
    if (deferred != 0) {
        PostMessageW(GetHandle(), kCarryOutDeferred, 0, 0);
    }
}

KelvanGUI::~KelvanGUI() {
    // The player's window goes at the main window's close; should the loop have ended another
    // way, it must still go before its object.
    if (playerWindow.GetHandle() != nullptr && IsWindow(playerWindow.GetHandle())) {
        DestroyWindow(playerWindow.GetHandle());
    }
}

KelvanGUI::Admission KelvanGUI::Admit(Phase phase, Request request) {
    switch (phase) {
    case Phase::Opening:
        return request == Request::Config ? Admission::Refused : Admission::Later;
    case Phase::Idle:
        return Admission::Now;
    case Phase::InConfig:
        // The reset leaves the plug-in alone, so it may run inside Config's modal loop.
        if (request == Request::Reset) {
            return Admission::Now;
        }
        return request == Request::Close ? Admission::Later : Admission::Refused;
    case Phase::Resetting:
        return request == Request::Close ? Admission::Later : Admission::Refused;
    case Phase::Closing:
        // The engine is going: a close, a press or a reset that comes meanwhile is done.
        return Admission::Refused;
    }
    return Admission::Refused;
}

bool KelvanGUI::RunsNow(Request request) {
    switch (Admit(phase, request)) {
    case Admission::Now:
        return true;
    case Admission::Later:
        deferred |= request == Request::Close ? kDeferredClose : kDeferredReset;
        return false;
    case Admission::Refused:
        return false;
    }
    return false;
}

bool KelvanGUI::TakeDeferred(Deferred what) {
    if ((deferred & what) == 0) {
        return false;
    }
    deferred &= ~static_cast<unsigned>(what);
    return true;
}

void KelvanGUI::CarryOutDeferred() {
    if (phase == Phase::Closing) {
        deferred = 0;
        return;
    }
    if (!noticeShowing) {
        if (TakeDeferred(kDeferredDriverNotice)) {
            PostMessageW(GetHandle(), kShowNotice, 1, 0);
        }
        if (TakeDeferred(kDeferredFaultNotice)) {
            PostMessageW(GetHandle(), kEnginePluginFaultMessage, 0, 0);
        }
        if (TakeDeferred(kDeferredSlowNotice)) {
            PostMessageW(GetHandle(), kEngineSlowPluginMessage, 0, 0);
        }
    }
    if ((deferred & kDeferredReset) != 0 && Admit(phase, Request::Reset) == Admission::Now) {
        TakeDeferred(kDeferredReset);
        ResetDriver();
    }
    if ((deferred & kDeferredClose) != 0 && Admit(phase, Request::Close) == Admission::Now) {
        TakeDeferred(kDeferredClose);
        CloseNow();
    }
}

void KelvanGUI::OnButtonPressed(Button* button) {
    if (button == &configButton) {
        if (RunsNow(Request::Config)) {
            RunConfig();
        }
    } else if (button == &aboutButton) {
        ShowBoxGuarded(kAboutText, L"About", MB_ICONINFORMATION);
    }
    CarryOutDeferred();
}

void KelvanGUI::OnClose() {
    if (RunsNow(Request::Close)) {
        CloseNow();
    }
    CarryOutDeferred();
}

LRESULT KelvanGUI::HandleMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == kShowNotice) {
        ShowNotice(wParam != 0);
        CarryOutDeferred();
        return 0;
    }
    if (message == resetMessage) {
        if (RunsNow(Request::Reset)) {
            ResetDriver();
        }
        CarryOutDeferred();
        return 0;
    }
    if (message == kEnginePluginFaultMessage) {
        ShowFaultNotice();
        CarryOutDeferred();
        return 0;
    }
    if (message == kEngineSlowPluginMessage) {
        ShowSlowNotice();
        CarryOutDeferred();
        return 0;
    }
    if (message == kCarryOutDeferred) {
        CarryOutDeferred();
        return 0;
    }
    if (message == WM_WA_IPC) {
        LRESULT answer = 0;
        if (playerIpc.Answer(wParam, lParam, &answer)) {
            return answer;
        }
    }
    return Frame::HandleMessage(window, message, wParam, lParam);
}

void KelvanGUI::RunConfig() {
    phase = Phase::InConfig;
    EngineShowPluginConfig();
    phase = Phase::Idle;
}

// Also inside the plug-in's Config, whose modal loop hands this window its messages; the phase
// goes back to what it was.
void KelvanGUI::ResetDriver() {
    const Phase before = phase;
    phase = Phase::Resetting;
    EngineReset();
    phase = before;
    if (EngineGetDriverStatus().problem != DriverReady) {
        PostMessageW(GetHandle(), kShowNotice, 1, 0);
    }
}

void KelvanGUI::CloseNow() {
    phase = Phase::Closing;
    deferred = 0;
    EngineClose(&windowCleanup);
    DestroyWindow(playerWindow.GetHandle());
    DestroyWindow(GetHandle());
}

void KelvanGUI::ShowNotice(bool driverOnly) {
    if (noticeShowing) {
        deferred |= kDeferredDriverNotice;
        return;
    }
    const PluginStatus& plugin = EngineGetPluginStatus();
    const DriverStatus& driver = EngineGetDriverStatus();
    std::wstring text = driverOnly ? DriverNoticeText(driver, plugin.result == PluginLoaded)
                                   : EngineNoticeText(plugin, driver);
    if (!text.empty()) {
        ShowBox(driverOnly || plugin.result == PluginLoaded ? NoticeDriver : NoticePluginNotLoaded,
                text);
    }
}

void KelvanGUI::ShowFaultNotice() {
    configButton.SetEnabled(false);
    if (noticeShowing) {
        deferred |= kDeferredFaultNotice;
        return;
    }
    ShowBox(NoticePluginFaulted,
            PluginFaultNoticeText(EngineGetPluginFault(), EngineGetPluginStatus().path));
}

void KelvanGUI::ShowSlowNotice() {
    if (noticeShowing) {
        deferred |= kDeferredSlowNotice;
        return;
    }
    ShowBox(NoticePluginSlow,
            SlowPluginNoticeText(EngineGetSlowBlockCount(), EngineGetBlockPeriodMicroseconds()));
}

void KelvanGUI::ShowBox(NoticeKind kind, const std::wstring& text) {
    LogNotice(kind, text);
    noticeShowing = true;
    ShowBoxGuarded(text.c_str(), L"Kelvan", MB_ICONWARNING);
    noticeShowing = false;
}

namespace {

struct Box {
    HWND owner;
    const wchar_t* text;
    const wchar_t* title;
    UINT style;
};

void __cdecl RunBox(void* context) {
    const Box* box = static_cast<const Box*>(context);
    MessageBoxW(box->owner, box->text, box->title, box->style);
}

}  // namespace

// The box's own loop dispatches the plug-in's messages too. A fault of the plug-in's there ends
// the box's loop; the window the box had disabled is enabled again.
void KelvanGUI::ShowBoxGuarded(const wchar_t* text, const wchar_t* title, UINT style) {
    Box box = {GetHandle(), text, title, style};
    if (!RunOnWindowThread(RunBox, &box)) {
        EnableWindow(GetHandle(), TRUE);
    }
}

PluginQuitListener* KelvanGUI::WindowTakeBack() {
    return &windowCleanup;
}
