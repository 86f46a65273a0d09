/*
 * Sets up code that the host's window thread reaches through its own message loop: a timer handled
 * in a window procedure, a timer procedure called without a window, and a hidden window that
 * nothing here closes. OpenCrashingWindows reads the config and starts what it asks for. Both
 * timers count their ticks in the shared record, and FaultAtTick raises the configured fault when
 * the count matches.
 */
#include "CrashingWindows.h"

#include "Faults.h"
#include "PluginShared.h"

namespace {

const wchar_t kClockClass[] = L"KelvanTestClock";
const wchar_t kLeftoverClass[] = L"KelvanTestLeftover";
const UINT_PTR kClockTimer = 1;
const UINT kTickMilliseconds = 50;

// Ticks count from 0, as the callers pass the raised counter less one: with faultAtCall 2 the
// first two ticks pass and the third, index 2, faults.
void FaultAtTick(long tick) {
    const TestPluginConfig& config = PluginShared().config;
    if (tick == config.faultAtCall) {
        InterlockedIncrement(&PluginShared().record.faultsRaised);
        RaiseFault(config.faultKind);
    }
}

LRESULT CALLBACK ClockProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_TIMER && wParam == kClockTimer) {
        FaultAtTick(InterlockedIncrement(&PluginShared().record.clockTicks) - 1);
        return 0;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

void CALLBACK CrashingTimerProc(HWND, UINT, UINT_PTR, DWORD) {
    FaultAtTick(InterlockedIncrement(&PluginShared().record.timerProcCalls) - 1);
}

LRESULT CALLBACK LeftoverProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_DESTROY) {
        PluginShared().record.leftWindowDestroyed = 1;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

HWND OpenWindow(winampDSPModule* module, const wchar_t* className, WNDPROC procedure,
                const wchar_t* title, DWORD style) {
    WNDCLASSW windowClass = {};
    windowClass.lpfnWndProc = procedure;
    windowClass.hInstance = module->hDllInstance;
    windowClass.lpszClassName = className;
    RegisterClassW(&windowClass);
    return CreateWindowExW(WS_EX_TOOLWINDOW, className, title, style, 0, 0, 160, 60,
                           module->hwndParent, nullptr, module->hDllInstance, nullptr);
}

}  // namespace

void OpenCrashingWindows(winampDSPModule* module) {
    const TestPluginConfig& config = PluginShared().config;
    TestPluginRecord& record = PluginShared().record;
    if (config.faultCall == TP_FaultInWindowTimer) {
        record.clockWindow = OpenWindow(module, kClockClass, ClockProc, L"Test plug-in clock",
                                        WS_POPUP | WS_CAPTION | WS_VISIBLE);
        SetTimer(record.clockWindow, kClockTimer, kTickMilliseconds, nullptr);
    }
    if (config.faultCall == TP_FaultInTimerProc) {
        SetTimer(nullptr, 0, kTickMilliseconds, CrashingTimerProc);
    }
    if (config.leaveWindowAtQuit) {
        // The host's window owns this one, so Windows destroys it along with its owner, and
        // WM_DESTROY then lets LeftoverProc record that.
        record.leftWindow = OpenWindow(module, kLeftoverClass, LeftoverProc, L"", WS_POPUP);
    }
}
