#include "KelvanApp.h"

#include <windows.h>

#include "KelvanGUI.h"
#include "engine/Engine.h"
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
    // A close that had to leave a thread stuck in the plug-in or in the driver ends the process
    // at once: the libraries' clean-up at a normal end could wait for that thread.
    const int exitCode = EngineExitCode();
    if (exitCode != 0) {
        TerminateProcess(GetCurrentProcess(), static_cast<UINT>(exitCode));
    }
    return 0;
}
