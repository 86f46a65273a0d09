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
    // A fault of the plug-in's that only the system's own handlers lay between and the loop's
    // guard: they swallow it (a timer procedure's; under Wine also one in a message the system
    // sends from inside a call of its own), and the guard never sees it. Taken when the turn
    // returns.
    bool pending;
    PluginFault pendingFault;
    bool pendingTimer;
    HWND pendingWindow;
    UINT_PTR pendingTimerId;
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

struct ChainRecord {
    ChainRecord* next;
    void* handler;
};

// Whether every handler registered on this thread since the guard's record was registered
// belongs to the system's window code (user32, win32u, ntdll), none to the plug-in or a runtime
// it may catch its own faults with.
bool OnlySystemHandlersBefore(void* guard) {
    const ModuleRange system[] = {RangeOfModule(GetModuleHandleW(L"user32.dll")),
                                  RangeOfModule(GetModuleHandleW(L"win32u.dll")),
                                  RangeOfModule(GetModuleHandleW(L"ntdll.dll"))};
    NT_TIB* tib;
    __asm__("movl %%fs:0x18, %0" : "=r"(tib));
    const ULONG_PTR low = reinterpret_cast<ULONG_PTR>(tib->StackLimit);
    const ULONG_PTR high = reinterpret_cast<ULONG_PTR>(tib->StackBase);
    ChainRecord* record = reinterpret_cast<ChainRecord*>(tib->ExceptionList);
    for (int steps = 0; steps < 256 && record != guard; ++steps, record = record->next) {
        const ULONG_PTR at = reinterpret_cast<ULONG_PTR>(record);
        if (at < low || at >= high) {
            return false;
        }
        bool systems = false;
        for (const ModuleRange& range : system) {
            systems = systems || InRange(range, record->handler);
        }
        if (!systems) {
            return false;
        }
    }
    return record == guard;
}

PluginFault FaultOf(const PluginGuardException& exception);

LONG CALLBACK SeeFirst(EXCEPTION_POINTERS* pointers) {
    if (GetCurrentThreadId() != watch.thread.load() || pointers == nullptr ||
        pointers->ExceptionRecord == nullptr ||
        !InRange(Watched(), pointers->ExceptionRecord->ExceptionAddress)) {
        return EXCEPTION_CONTINUE_SEARCH;
    }
    ++watch.seen;
    int filtered = 0;
    void* guard = PluginGuardInnermost(&filtered);
    if (guard != nullptr && filtered != 0 && !watch.pending && OnlySystemHandlersBefore(guard)) {
        PluginGuardException exception = {pointers->ExceptionRecord->ExceptionCode, {0, 0}};
        watch.pendingFault = FaultOf(exception);
        watch.pendingTimer = watch.inDispatch && watch.timerProcedure;
        watch.pendingWindow = watch.dispatching;
        watch.pendingTimerId = watch.timerId;
        watch.pending = true;
    }
    if (guard == nullptr) {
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

// timer: the fault came in the timer procedure of window's timer id, which is killed.
void SwitchOff(const PluginFault& fault, bool timer, HWND window, UINT_PTR id) {
    if (timer) {
        KillTimer(window, id);
    }
    watch.inDispatch = false;
    watch.pending = false;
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
        if (!watch.pending) {
            return true;
        }
        const PluginFault fault = watch.pendingFault;
        SwitchOff(fault, watch.pendingTimer, watch.pendingWindow, watch.pendingTimerId);
        return false;
    }
    if (exception.code == EXCEPTION_STACK_OVERFLOW) {
        RestoreStackGuardPage();
    }
    SwitchOff(FaultOf(exception), watch.inDispatch && watch.timerProcedure, watch.dispatching,
              watch.timerId);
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
    return true;
}

void WindowMessageDispatched() {
    watch.inDispatch = false;
}

WindowThreadSightings WindowThreadFaultsSeen() {
    WindowThreadSightings sightings = {watch.seen.load(), watch.unguarded.load()};
    return sightings;
}
