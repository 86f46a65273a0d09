#include "KelvanGUI.h"

#include <string>

#include "Engine.h"
#include "EngineNotice.h"
#include "winamp/WinampDsp.h"

namespace {

const wchar_t kAboutText[] =
    L"Kelvan v1.0\n"
    L"\n"
    L"Created with Zel Framework v0.1.6\n"
    L"Written by the Kelvan Engine developers.\n"
    L"Uses ASIO technology.";

// Posted by the constructor, so that the notice comes once the window is shown and the loop runs.
const UINT kShowPluginNotice = WM_APP + 1;

}  // namespace

KelvanGUI::KelvanGUI(String applicationDirectory)
    : playerIpc(applicationDirectory, &playback), playerWindow(&playerIpc),
      windowCleanup(&mainRelay, &playerRelay, &embedWindows), configRunning(false), opening(true),
      closePending(false), closing(false) {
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

    // Without a plug-in there is nothing to configure; the user is told why once the window shows.
    if (EngineGetPluginStatus().result != PluginLoaded) {
        configButton.SetEnabled(false);
        PostMessageW(GetHandle(), kShowPluginNotice, 0, 0);
    }

    AddChild(&configButton);
    AddChild(&aboutButton);

    appIcon.LoadFromResource(101);
    SetIcon(&appIcon);

    EngineStart();
    opening = false;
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
        if (configRunning || closing) {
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
    if (configRunning || opening) {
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
    if (message == kShowPluginNotice) {
        ShowPluginNotice();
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

void KelvanGUI::ShowPluginNotice() {
    std::wstring text = PluginNoticeText(EngineGetPluginStatus());
    if (!text.empty()) {
        MessageBoxW(GetHandle(), text.c_str(), L"Kelvan", MB_ICONWARNING);
    }
}
