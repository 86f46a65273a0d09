/*
 * Makes the threads a plug-in starts run under the guard, by giving its imports of three
 * thread-creating functions replacements. A replacement packs the requested function and argument
 * into a heap block and passes it to the real function with an entry point of the same calling
 * convention. On the new thread RunGuarded takes the block over and calls the plug-in's function
 * inside PluginGuardRun; a fault there goes to the listener and decides the exit code.
 * RedirectPluginThreadStarts supplies the listener and the pointers to the real functions, so it
 * has to run before the plug-in does.
 */
#include "PluginThreadStarts.h"

#include <atomic>

#include "ImportSlots.h"
#include "PluginGuard.h"
#include "PluginThreadCrashes.h"
#include "engine/Engine.h"

namespace {

typedef unsigned(__stdcall* RuntimeThreadStart)(void*);
typedef void(__cdecl* PlainThreadStart)(void*);
typedef uintptr_t(__cdecl* BeginThreadEx)(void*, unsigned, RuntimeThreadStart, void*, unsigned,
                                          unsigned*);
typedef uintptr_t(__cdecl* BeginThread)(PlainThreadStart, unsigned, void*);
typedef HANDLE(WINAPI* CreateThreadType)(LPSECURITY_ATTRIBUTES, SIZE_T, LPTHREAD_START_ROUTINE,
                                         LPVOID, DWORD, LPDWORD);

// The functions the plug-in's slots held, set once by RedirectPluginThreadStarts before the
// plug-in runs; the listener likewise.
void* realCreateThread = nullptr;
void* realBeginThreadEx = nullptr;
void* realBeginThread = nullptr;
std::atomic<PluginThreadFaultListener*> listener(nullptr);

// Records which signature the stored pointer has. In 32-bit code a __stdcall function clears its
// own arguments off the stack and a __cdecl one leaves that to its caller, so a call through the
// wrong type would unbalance the stack.
enum StartKind { StartWin32, StartRuntime, StartPlain };

// What the plug-in asked its thread to run; made by the creating thread, freed by the new one.
struct PluginStart {
    StartKind kind;
    void* function;
    void* argument;
    unsigned long answer;
};

void __cdecl RunPluginStart(void* context) {
    PluginStart* start = static_cast<PluginStart*>(context);
    switch (start->kind) {
    case StartWin32:
        start->answer = reinterpret_cast<LPTHREAD_START_ROUTINE>(start->function)(start->argument);
        break;
    case StartRuntime:
        start->answer = reinterpret_cast<RuntimeThreadStart>(start->function)(start->argument);
        break;
    case StartPlain:
        reinterpret_cast<PlainThreadStart>(start->function)(start->argument);
        start->answer = 0;
        break;
    }
}

// Answers the thread's exit code.
unsigned long RunGuarded(void* parameter) {
    // The block is copied and freed before the plug-in's function runs, because that function may
    // fault or end its thread with ExitThread and never come back here to free it.
    PluginStart start = *static_cast<PluginStart*>(parameter);
    HeapFree(GetProcessHeap(), 0, parameter);
    PluginGuardException exception;
    if (PluginGuardRun(RunPluginStart, &start, &exception) == 0) {
        return start.answer;
    }
    // In this exception the parameters are an exit code and a function; in others they mean
    // something else and are not read. After exit(3) the listener gets exitCode 3 and RunGuarded
    // answers 3; after an access violation it gets exitCode 0 and the answer is 0xC0000005.
    const bool exit = exception.code == kPluginExitException;
    PluginFault fault = PluginFault();
    fault.call = PluginCallOwnThread;
    fault.exceptionCode = exception.code;
    fault.exitCode = exit ? exception.parameters[0] : 0;
    fault.exitFunction = exit ? static_cast<ProcessExitFunction>(exception.parameters[1])
                              : ExitViaNone;
    PluginThreadFaultListener* told = listener.load();
    if (told != nullptr) {
        told->OnPluginThreadFault(fault);
    }
    return exit ? fault.exitCode : exception.code;
}

DWORD WINAPI Win32Start(void* parameter) {
    return RunGuarded(parameter);
}

unsigned __stdcall RuntimeStart(void* parameter) {
    return RunGuarded(parameter);
}

void __cdecl PlainStart(void* parameter) {
    RunGuarded(parameter);
}

PluginStart* NewStart(StartKind kind, void* function, void* argument) {
    PluginStart* start =
        static_cast<PluginStart*>(HeapAlloc(GetProcessHeap(), 0, sizeof(PluginStart)));
    if (start != nullptr) {
        start->kind = kind;
        start->function = function;
        start->argument = argument;
        start->answer = 0;
    }
    return start;
}

HANDLE WINAPI HostCreateThread(LPSECURITY_ATTRIBUTES security, SIZE_T stack,
                               LPTHREAD_START_ROUTINE function, LPVOID argument, DWORD flags,
                               LPDWORD id) {
    CreateThreadType create = reinterpret_cast<CreateThreadType>(realCreateThread);
    PluginStart* start = NewStart(StartWin32, reinterpret_cast<void*>(function), argument);
    if (start == nullptr) {
        // HeapAlloc sets no last error, and a caller of CreateThread looks there after a null
        // answer.
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    HANDLE thread = create(security, stack, Win32Start, start, flags, id);
    // On success the block belongs to the new thread, which may already have freed it, so it is
    // released here only when no thread was made.
    if (thread == nullptr) {
        HeapFree(GetProcessHeap(), 0, start);
    }
    return thread;
}

uintptr_t __cdecl HostBeginThreadEx(void* security, unsigned stack, RuntimeThreadStart function,
                                    void* argument, unsigned flags, unsigned* id) {
    BeginThreadEx begin = reinterpret_cast<BeginThreadEx>(realBeginThreadEx);
    PluginStart* start = NewStart(StartRuntime, reinterpret_cast<void*>(function), argument);
    if (start == nullptr) {
        return 0;
    }
    uintptr_t thread = begin(security, stack, RuntimeStart, start, flags, id);
    if (thread == 0) {
        HeapFree(GetProcessHeap(), 0, start);
    }
    return thread;
}

uintptr_t __cdecl HostBeginThread(PlainThreadStart function, unsigned stack, void* argument) {
    BeginThread begin = reinterpret_cast<BeginThread>(realBeginThread);
    PluginStart* start = NewStart(StartPlain, reinterpret_cast<void*>(function), argument);
    if (start == nullptr) {
        // _beginthread reports failure as -1, where _beginthreadex uses 0; the test of the real
        // function's answer below follows the same rule.
        return static_cast<uintptr_t>(-1);
    }
    uintptr_t thread = begin(PlainStart, stack, start);
    if (thread == static_cast<uintptr_t>(-1)) {
        HeapFree(GetProcessHeap(), 0, start);
    }
    return thread;
}

LPTOP_LEVEL_EXCEPTION_FILTER WINAPI HostSetUnhandledExceptionFilter(
    LPTOP_LEVEL_EXCEPTION_FILTER filter) {
    return KeepPluginFilter(filter);
}

}  // namespace

int RedirectPluginThreadStarts(HMODULE module, PluginThreadFaultListener* told) {
    listener.store(told);
    // The third field is where the function found in the slot is kept for the replacement to call;
    // the filter's replacement never calls the original, so it has none.
    const ImportRedirect redirects[] = {
        {"CreateThread", reinterpret_cast<void*>(HostCreateThread), &realCreateThread},
        {"_beginthreadex", reinterpret_cast<void*>(HostBeginThreadEx), &realBeginThreadEx},
        {"_beginthread", reinterpret_cast<void*>(HostBeginThread), &realBeginThread},
        {"SetUnhandledExceptionFilter", reinterpret_cast<void*>(HostSetUnhandledExceptionFilter),
         nullptr},
    };
    return RedirectImports(module, redirects, sizeof(redirects) / sizeof(redirects[0]));
}
