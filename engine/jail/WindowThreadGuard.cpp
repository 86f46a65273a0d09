#include "WindowThreadGuard.h"

#include <atomic>
#include <cwchar>

#include "PluginWindowSweep.h"
#include "StackGuardPage.h"
#include "engine/Engine.h"

namespace {

// The system's own timer message (caret blinking, scrolling), which a timer procedure may get too.
const UINT kSystemTimer = 0x0118;

// The watch, written on the GUI thread; the vectored handler reads it on whichever thread
// raises an exception.
struct Watch {
    std::atomic<ULONG_PTR> base;
    std::atomic<ULONG_PTR> end;
    std::atomic<DWORD> thread;
    PluginThreadFaultListener* listener;
    PluginQuitListener* takeBack;
    bool faulted;          // a fault was taken on this thread: timers into the module are killed
    bool inDispatch;       // the loop dispatches a message: this one, to this window (or none)
    HWND dispatching;
    UINT message;
    // The message is a WM_TIMER for a timer procedure (lParam: the procedure, or under Wine a
    // handle for it), of that timer id.
    bool timerProcedure;
    UINT_PTR timerId;
    DWORD swallowedCode;   // an exception in that procedure, which the system swallows; or 0
    std::atomic<long> seen;
    std::atomic<long> unguarded;
    void* vectoredHandler;
};
Watch watch;

ModuleRange Watched() {
    ModuleRange range = {watch.base.load(), watch.end.load()};
    return range;
}

int __cdecl TakesPluginFault(const void* exceptionRecord, void*) {
    const EXCEPTION_RECORD* record = static_cast<const EXCEPTION_RECORD*>(exceptionRecord);
    return record->ExceptionCode == kPluginExitException ||
                   InRange(Watched(), record->ExceptionAddress)
               ? 1
               : 0;
}

LONG CALLBACK SeeFirst(EXCEPTION_POINTERS* pointers) {
    if (GetCurrentThreadId() != watch.thread.load() || pointers == nullptr ||
        pointers->ExceptionRecord == nullptr ||
        !InRange(Watched(), pointers->ExceptionRecord->ExceptionAddress)) {
        return EXCEPTION_CONTINUE_SEARCH;
    }
    ++watch.seen;
    // The dispatch of a timer procedure has a handler of the system's own that swallows the
    // exception (Wine's always does); the loop switches the plug-in off once it returns.
    if (watch.inDispatch && watch.timerProcedure) {
        watch.swallowedCode = pointers->ExceptionRecord->ExceptionCode;
    }
    if (!PluginGuardIsActive()) {
        ++watch.unguarded;
        if (watch.listener != nullptr) {
            PluginFault fault = PluginFault();
            fault.call = PluginCallWindow;
            fault.exceptionCode = pointers->ExceptionRecord->ExceptionCode;
            watch.listener->OnPluginThreadFault(fault);
        }
    }
    return EXCEPTION_CONTINUE_SEARCH;
}

PluginFault FaultOf(const PluginGuardException& exception) {
    PluginFault fault = PluginFault();
    fault.call = PluginCallWindow;
    fault.exceptionCode = exception.code;
    if (exception.code == kPluginExitException) {
        fault.exitCode = exception.parameters[0];
        fault.exitFunction = static_cast<ProcessExitFunction>(exception.parameters[1]);
    }
    if (watch.inDispatch) {
        if (watch.dispatching != nullptr) {
            GetClassNameW(watch.dispatching, fault.windowClass,
                          sizeof(fault.windowClass) / sizeof(fault.windowClass[0]));
        }
        fault.windowMessage = watch.message;
    }
    return fault;
}

void SwitchOff(const PluginFault& fault) {
    // The timer whose procedure faulted.
    if (watch.inDispatch && watch.timerProcedure) {
        KillTimer(watch.dispatching, watch.timerId);
    }
    watch.inDispatch = false;
    watch.swallowedCode = 0;
    watch.faulted = true;
    SwitchOffPluginWindows(Watched());
    if (watch.takeBack != nullptr) {
        watch.takeBack->OnPluginQuit();
    }
    if (watch.listener != nullptr) {
        watch.listener->OnPluginThreadFault(fault);
    }
}

}  // namespace

void WatchWindowThread(HMODULE module, PluginThreadFaultListener* listener) {
    const ModuleRange range = RangeOfModule(module);
    watch.listener = listener;
    watch.faulted = false;
    watch.inDispatch = false;
    watch.thread.store(GetCurrentThreadId());
    watch.base.store(range.base);
    watch.end.store(range.end);
    if (module != nullptr && watch.vectoredHandler == nullptr) {
        watch.vectoredHandler = AddVectoredExceptionHandler(1, SeeFirst);
    }
}

void SetWindowTakeBack(PluginQuitListener* takeBack) {
    watch.takeBack = takeBack;
}

bool RunOnWindowThread(PluginGuardBody body, void* context) {
    PluginGuardException exception;
    if (PluginGuardRunFiltered(body, context, &exception, TakesPluginFault) == 0) {
        return true;
    }
    if (exception.code == EXCEPTION_STACK_OVERFLOW) {
        RestoreStackGuardPage();
    }
    SwitchOff(FaultOf(exception));
    return false;
}

bool LetWindowMessageThrough(const MSG& message) {
    if ((message.message == WM_TIMER || message.message == kSystemTimer) &&
        ((message.hwnd != nullptr && GetPropW(message.hwnd, kSwitchedOffProperty) != nullptr) ||
         (watch.faulted && InRange(Watched(), reinterpret_cast<const void*>(message.lParam))))) {
        KillTimer(message.hwnd, message.wParam);
        return false;
    }
    watch.inDispatch = true;
    watch.dispatching = message.hwnd;
    watch.message = message.message;
    watch.timerProcedure =
        (message.message == WM_TIMER || message.message == kSystemTimer) && message.lParam != 0;
    watch.timerId = message.wParam;
    watch.swallowedCode = 0;
    return true;
}

void WindowMessageDispatched() {
    if (watch.inDispatch && watch.swallowedCode != 0) {
        PluginGuardException exception = {watch.swallowedCode, {0, 0}};
        SwitchOff(FaultOf(exception));
    }
    watch.inDispatch = false;
}

WindowThreadSightings WindowThreadFaultsSeen() {
    WindowThreadSightings sightings = {watch.seen.load(), watch.unguarded.load()};
    return sightings;
}
