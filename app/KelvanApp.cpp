#include "KelvanApp.h"

#include <windows.h>

#include "KelvanGUI.h"
#include "framework/MessageLoop.h"
#include "framework/PlatformUtil.h"

Application* CreateApplication() {
    return new KelvanApp();
}

KelvanApp::~KelvanApp() {}

int KelvanApp::Main(String** /*arguments*/, int /*argumentCount*/) {
    wchar_t path[260] = {};
    GetModuleFileNameW(PlatformUtil::Instance()->moduleHandle, path, 260);

    // Cut the file name off; a path without a backslash after its first character has no
    // directory at all.
    int cut = lstrlenW(path) - 1;
    while (cut > 0 && path[cut] != L'\\') {
        --cut;
    }
    path[cut > 0 ? cut : 0] = L'\0';
    String applicationDirectory(path);

    KelvanGUI gui(applicationDirectory);
    gui.CenterOnScreen();
    gui.SetVisible(true);
    RunMessageLoop();
    return 0;
}
