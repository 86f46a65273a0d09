/*
 * Points a module's imports of process-ending functions at traps that keep such a call from simply
 * ending the program. Each trap reduces its arguments to a function tag and an exit code and hands
 * them to EndPluginCaller, which raises an exception for the guard, ends the thread or ends the
 * process. The two traps that take a process handle first let calls about another process through.
 * TrapProcessExits stores the engine's thread and the listener before it changes the slots, since
 * the traps read both without a lock.
 */
#include "ProcessExitTraps.h"

#include <cstdio>
#include <cwchar>
#include <cstring>

#include "ImportSlots.h"
#include "PluginGuard.h"
#include "engine/ProgramEnd.h"

namespace {

// Written by TrapProcessExits on the GUI thread before the plug-in can run any of the traps.
DWORD engineThread = 0;
PluginThreadFaultListener* threadListener = nullptr;

// What abort and a failed assert end with, as the C runtime has it; what a fatal application
// exit and a fail-fast end with, as the system has it.
const DWORD kAbortExitCode = 3;
const DWORD kRuntimeErrorExitCode = 255;
const DWORD kFatalAppExitCode = 0x40000015;
const DWORD kFailFastExitCode = 0xC0000602;

// The program cannot go on: it says why where a user sees it, before it ends as asked.
void SayWhyPluginEnds(ProcessExitFunction function, DWORD exitCode) {
    wchar_t text[300];
    std::swprintf(text, 300,
                  L"Kelvan ends: its effect plug-in ended the program through %ls (exit code "
                  L"%lu), from outside any call into it, on the program's own thread.",
                  ProcessExitFunctionName(function), static_cast<unsigned long>(exitCode));
    SayWhyProgramEnds(text, true);
}

// Never returns, which is why the traps with a return type may end on it without a value. The
// guard is asked first: a guarded thread, even the engine's, can be brought back by an exception,
// so only an unguarded one has to end.
[[noreturn]] void EndPluginCaller(ProcessExitFunction function, DWORD exitCode) {
    if (PluginGuardIsActive()) {
        // Not continuable: a handler of the plug-in's own that tried to go on would get
        // STATUS_NONCONTINUABLE_EXCEPTION, which the guard takes as well.
        ULONG_PTR parameters[2] = {exitCode, static_cast<ULONG_PTR>(function)};
        RaiseException(kPluginExitException, EXCEPTION_NONCONTINUABLE, 2, parameters);
    }
    if (GetCurrentThreadId() != engineThread) {
        if (threadListener != nullptr) {
            PluginFault fault = {PluginCallOwnThread, kPluginExitException, 0, exitCode, function, {}, 0};
            threadListener->OnPluginThreadFault(fault);
        }
        ExitThread(exitCode);
    }
    SayWhyPluginEnds(function, exitCode);
    ExitProcess(exitCode);
}

bool IsThisProcess(HANDLE process) {
    // A process can be named by null, by the constant pseudo handle of GetCurrentProcess or by a
    // real handle, which is recognised by its process id.
    return process == nullptr || process == GetCurrentProcess() ||
           GetProcessId(process) == GetCurrentProcessId();
}

void __cdecl TrapExit(int code) {
    // A negative code wraps to its unsigned form: exit(-1) arrives as 0xFFFFFFFF, which
    // SayWhyPluginEnds prints as 4294967295.
    EndPluginCaller(ExitViaExit, static_cast<DWORD>(code));
}

void __cdecl TrapUnderscoreExit(int code) {
    EndPluginCaller(ExitViaUnderscoreExit, static_cast<DWORD>(code));
}

void __cdecl TrapQuickExit(int code) {
    EndPluginCaller(ExitViaQuickExit, static_cast<DWORD>(code));
}

void __cdecl TrapAbort() {
    EndPluginCaller(ExitViaAbort, kAbortExitCode);
}

// Serves both _assert and _wassert: their narrow and wide strings are never read, so untyped
// pointers of the same size will do.
void __cdecl TrapAssert(const void*, const void*, unsigned) {
    EndPluginCaller(ExitViaAssert, kAbortExitCode);
}

void __cdecl TrapRuntimeError(int) {
    EndPluginCaller(ExitViaRuntimeError, kRuntimeErrorExitCode);
}

void WINAPI TrapExitProcess(UINT code) {
    EndPluginCaller(ExitViaExitProcess, code);
}

BOOL WINAPI TrapTerminateProcess(HANDLE process, UINT code) {
    if (process != nullptr && !IsThisProcess(process)) {
        // Goes through the host's own import, which the redirect of the plug-in's slots leaves as
        // it is, so this does not come back to the trap.
        return TerminateProcess(process, code);
    }
    EndPluginCaller(ExitViaTerminateProcess, code);
}

void WINAPI TrapFatalExit(int code) {
    EndPluginCaller(ExitViaFatalExit, static_cast<DWORD>(code));
}

void WINAPI TrapFatalAppExitA(UINT, const char*) {
    EndPluginCaller(ExitViaFatalAppExit, kFatalAppExitCode);
}

void WINAPI TrapFatalAppExitW(UINT, const wchar_t*) {
    EndPluginCaller(ExitViaFatalAppExit, kFatalAppExitCode);
}

void WINAPI TrapFailFast(EXCEPTION_RECORD* record, CONTEXT*, DWORD) {
    // With a record, its exception code becomes the exit code, such as 0xC0000005 for an access
    // violation; without one, the system's fail-fast code is used.
    EndPluginCaller(ExitViaFailFast, record != nullptr ? record->ExceptionCode : kFailFastExitCode);
}

typedef LONG(WINAPI* NtTerminateProcessType)(HANDLE, LONG);

LONG WINAPI TrapNtTerminateProcess(HANDLE process, LONG status) {
    if (!IsThisProcess(process)) {
        // Looked up at each such call, as the slot's original pointer is not kept; the NT function
        // answers a status, so a failed lookup does too.
        NtTerminateProcessType real = reinterpret_cast<NtTerminateProcessType>(
            reinterpret_cast<void (*)()>(
                GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtTerminateProcess")));
        return real != nullptr ? real(process, status) : 0xC0000002;  // STATUS_NOT_IMPLEMENTED
    }
    EndPluginCaller(ExitViaNtTerminate, static_cast<DWORD>(status));
}

void WINAPI TrapRtlExitUserProcess(LONG status) {
    EndPluginCaller(ExitViaNtTerminate, static_cast<DWORD>(status));
}

struct Trap {
    const char* name;
    ProcessExitFunction function;
    void* stub;
};

// The table turns each stub into a void*, so the compiler cannot check that it has the parameters
// and calling convention of the function it is listed under; a new row needs that checked by hand.
const Trap* Traps(int* count) {
    static const Trap traps[] = {
        {"ExitProcess", ExitViaExitProcess, reinterpret_cast<void*>(TrapExitProcess)},
        {"TerminateProcess", ExitViaTerminateProcess, reinterpret_cast<void*>(TrapTerminateProcess)},
        {"exit", ExitViaExit, reinterpret_cast<void*>(TrapExit)},
        {"_exit", ExitViaUnderscoreExit, reinterpret_cast<void*>(TrapUnderscoreExit)},
        {"_Exit", ExitViaUnderscoreExit, reinterpret_cast<void*>(TrapUnderscoreExit)},
        {"quick_exit", ExitViaQuickExit, reinterpret_cast<void*>(TrapQuickExit)},
        {"abort", ExitViaAbort, reinterpret_cast<void*>(TrapAbort)},
        {"_assert", ExitViaAssert, reinterpret_cast<void*>(TrapAssert)},
        {"_wassert", ExitViaAssert, reinterpret_cast<void*>(TrapAssert)},
        {"_amsg_exit", ExitViaRuntimeError, reinterpret_cast<void*>(TrapRuntimeError)},
        {"FatalExit", ExitViaFatalExit, reinterpret_cast<void*>(TrapFatalExit)},
        {"FatalAppExitA", ExitViaFatalAppExit, reinterpret_cast<void*>(TrapFatalAppExitA)},
        {"FatalAppExitW", ExitViaFatalAppExit, reinterpret_cast<void*>(TrapFatalAppExitW)},
        {"RaiseFailFastException", ExitViaFailFast, reinterpret_cast<void*>(TrapFailFast)},
        {"NtTerminateProcess", ExitViaNtTerminate, reinterpret_cast<void*>(TrapNtTerminateProcess)},
        {"ZwTerminateProcess", ExitViaNtTerminate, reinterpret_cast<void*>(TrapNtTerminateProcess)},
        {"RtlExitUserProcess", ExitViaNtTerminate, reinterpret_cast<void*>(TrapRtlExitUserProcess)},
    };
    *count = sizeof(traps) / sizeof(traps[0]);
    return traps;
}

}  // namespace

int TrapProcessExits(HMODULE module, DWORD hostThread, PluginThreadFaultListener* listener) {
    engineThread = hostThread;
    threadListener = listener;
    int count = 0;
    const Trap* traps = Traps(&count);
    ImportRedirect redirects[32];
    // The 17 rows fit the array; the cap of 32 here and in the count below must stay in step with
    // its size, and rows past it would get no trap.
    for (int i = 0; i < count && i < 32; ++i) {
        redirects[i].name = traps[i].name;
        redirects[i].stub = traps[i].stub;
        redirects[i].original = nullptr;
    }
    return RedirectImports(module, redirects, count < 32 ? count : 32);
}

// Imports that share a tag share a name: _Exit is shown as _exit, and RtlExitUserProcess and
// ZwTerminateProcess as NtTerminateProcess.
const wchar_t* ProcessExitFunctionName(ProcessExitFunction function) {
    switch (function) {
    case ExitViaExitProcess: return L"ExitProcess";
    case ExitViaTerminateProcess: return L"TerminateProcess";
    case ExitViaExit: return L"exit";
    case ExitViaUnderscoreExit: return L"_exit";
    case ExitViaQuickExit: return L"quick_exit";
    case ExitViaAbort: return L"abort";
    case ExitViaAssert: return L"a failed assert";
    case ExitViaRuntimeError: return L"a runtime error";
    case ExitViaFatalExit: return L"FatalExit";
    case ExitViaFatalAppExit: return L"FatalAppExit";
    case ExitViaFailFast: return L"RaiseFailFastException";
    case ExitViaNtTerminate: return L"NtTerminateProcess";
    case ExitViaNone: break;
    }
    return L"an unknown function";
}
