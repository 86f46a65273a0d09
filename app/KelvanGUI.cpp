#include "KelvanGUI.h"

#include <string>

#include "engine/Engine.h"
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

}  // namespace

KelvanGUI::KelvanGUI(String applicationDirectory)
    : playerIpc(applicationDirectory, &playback), playerWindow(&playerIpc),
      windowCleanup(&mainRelay, &playerRelay, &embedWindows), configRunning(false), opening(true),
      closePending(false), closing(false), resetting(false), resetPending(false),
      resetMessage(EngineResetMessage()), noticeShowing(false), noticePending(false),
      faultNoticePending(false), slowNoticePending(false) {
    embedWindows.SetOwner(GetHandle());
    playerIpc.SetEmbedWindows(&embedWindows);
    playerWindow.Create();
    mainRelay.Install(GetHandle());
    playerRelay.Install(playerWindow.GetHandle());

    EngineOpen(applicationDirectory.GetWideText(), GetHandle());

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
    opening = false;
    // What could not be used, the user is told once the window shows.
    if (EngineGetPluginStatus().result != PluginLoaded ||
        EngineGetDriverStatus().problem != DriverReady) {
        PostMessageW(GetHandle(), kShowNotice, 0, 0);
    }
    if (resetPending) {
        resetPending = false;
        PostMessageW(GetHandle(), resetMessage, 0, 0);
    }
    // A close that came while the plug-in was being opened is carried out by the message loop.
    if (closePending) {
        closePending = false;
        PostMessageW(GetHandle(), WM_CLOSE, 0, 0);
    }
}

KelvanGUI::~KelvanGUI() {
    // The player's window goes at the main window's close; should the loop have ended another
    // way, it must still go before its object.
    if (playerWindow.GetHandle() != nullptr && IsWindow(playerWindow.GetHandle())) {
        DestroyWindow(playerWindow.GetHandle());
    }
}

void KelvanGUI::OnButtonPressed(Button* button) {
    if (button == &configButton) {
        if (configRunning || closing || resetting) {
            return;
        }
        configRunning = true;
        EngineShowPluginConfig();
        configRunning = false;
        if (closePending) {
            CloseNow();
        }
    } else if (button == &aboutButton) {
        MessageBoxW(GetHandle(), kAboutText, L"About", MB_ICONINFORMATION);
    }
}

void KelvanGUI::OnClose() {
    if (configRunning || opening || resetting) {
        closePending = true;
        return;
    }
    CloseNow();
}

void KelvanGUI::CloseNow() {
    if (closing) {
        return;
    }
    closing = true;
    closePending = false;
    EngineClose(&windowCleanup);
    DestroyWindow(playerWindow.GetHandle());
    DestroyWindow(GetHandle());
}

LRESULT KelvanGUI::HandleMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == kShowNotice) {
        ShowNotice(wParam != 0);
        return 0;
    }
    if (message == resetMessage) {
        ResetDriver();
        return 0;
    }
    if (message == kEnginePluginFaultMessage) {
        ShowFaultNotice();
        return 0;
    }
    if (message == kEngineSlowPluginMessage) {
        ShowSlowNotice();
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

// Also inside the plug-in's Config, whose modal loop hands this window its messages: the reset
// leaves the plug-in alone.
void KelvanGUI::ResetDriver() {
    if (closing || resetting) {
        return;
    }
    if (opening) {
        resetPending = true;
        return;
    }
    resetting = true;
    EngineReset();
    resetting = false;
    if (EngineGetDriverStatus().problem != DriverReady) {
        PostMessageW(GetHandle(), kShowNotice, 1, 0);
    }
    if (closePending && !configRunning) {
        CloseNow();
    }
}

void KelvanGUI::ShowNotice(bool driverOnly) {
    if (noticeShowing) {
        noticePending = true;
        return;
    }
    const PluginStatus& plugin = EngineGetPluginStatus();
    const DriverStatus& driver = EngineGetDriverStatus();
    std::wstring text = driverOnly ? DriverNoticeText(driver, plugin.result == PluginLoaded)
                                   : EngineNoticeText(plugin, driver);
    if (!text.empty()) {
        ShowBox(text);
    }
}

void KelvanGUI::ShowFaultNotice() {
    configButton.SetEnabled(false);
    if (noticeShowing) {
        faultNoticePending = true;
        return;
    }
    ShowBox(PluginFaultNoticeText(EngineGetPluginFault(), EngineGetPluginStatus().path));
}

void KelvanGUI::ShowSlowNotice() {
    if (noticeShowing) {
        slowNoticePending = true;
        return;
    }
    ShowBox(SlowPluginNoticeText(EngineGetSlowBlockCount(), EngineGetBlockPeriodMicroseconds()));
}

void KelvanGUI::ShowBox(const std::wstring& text) {
    noticeShowing = true;
    MessageBoxW(GetHandle(), text.c_str(), L"Kelvan", MB_ICONWARNING);
    noticeShowing = false;
    if (closing) {
        return;
    }
    if (noticePending) {
        noticePending = false;
        PostMessageW(GetHandle(), kShowNotice, 1, 0);
    }
    if (faultNoticePending) {
        faultNoticePending = false;
        PostMessageW(GetHandle(), kEnginePluginFaultMessage, 0, 0);
    }
    if (slowNoticePending) {
        slowNoticePending = false;
        PostMessageW(GetHandle(), kEngineSlowPluginMessage, 0, 0);
    }
}
