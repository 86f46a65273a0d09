#include "KelvanApp.h"

#include <windows.h>

#include "EngineNotice.h"
#include "FatalFaultNotice.h"
#include "KelvanGUI.h"
#include "engine/ProgramEnd.h"
#include "engine/Engine.h"
#include "engine/jail/WindowThreadGuard.h"
#include "framework/MessageLoop.h"
#include "framework/PlatformUtil.h"

namespace {

// Tells the engine which window's message the loop dispatches, and drops the timers of the
// plug-in's windows once they are switched off.
class PluginMessageFilter : public MessageFilter {
public:
    bool LetThrough(const MSG& message) override {
        return LetWindowMessageThrough(message);
    }
    void Dispatched() override {
        WindowMessageDispatched();
    }
};

struct LoopTurn {
    bool more;  // false once WM_QUIT came
};

void __cdecl ShowWindowBody(void* context) {
    KelvanGUI* gui = static_cast<KelvanGUI*>(context);
    gui->CenterOnScreen();
    gui->SetVisible(true);
}

void __cdecl RunTurn(void* context) {
    PluginMessageFilter filter;
    static_cast<LoopTurn*>(context)->more = RunMessageLoopStep(&filter);
}

}  // namespace

Application* CreateApplication() {
    return new KelvanApp();
}

KelvanApp::~KelvanApp() {}

int KelvanApp::Main(String** /*arguments*/, int /*argumentCount*/) {
    SayWhyOnFatalFault();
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
    SetWindowTakeBack(gui.WindowTakeBack());
    // Showing the window sends it messages, which a plug-in that subclassed it in Init handles
    // first; after a fault there the window, taken back, is shown again.
    if (!RunOnWindowThread(ShowWindowBody, &gui)) {
        ShowWindowBody(&gui);
    }
    // Each turn of the loop under the guard: a fault of the plug-in's in what it dispatches ends
    // that turn only.
    LoopTurn turn = {true};
    do {
        turn.more = true;
        RunOnWindowThread(RunTurn, &turn);
    } while (turn.more);
    SetWindowTakeBack(nullptr);
    // A close that had to leave a thread stuck in the plug-in or in the driver ends the process
    // at once: the libraries' clean-up at a normal end could wait for that thread.
    const int exitCode = EngineExitCode();
    if (exitCode != 0) {
        SayWhyProgramEnds(CloseLeftBehindText(exitCode, EngineGetDriverStatus(),
                                              EngineGetPluginFault()), false);
        TerminateProcess(GetCurrentProcess(), static_cast<UINT>(exitCode));
    }
    return 0;
}
