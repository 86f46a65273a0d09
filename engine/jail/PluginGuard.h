#pragma once
// The structured-exception guard around every call into the plug-in. GCC for 32-bit Windows has
// no __try/__except, so PluginGuard.S registers a frame of its own on the thread's exception
// chain (fs:[0]) around the call, the way __try does: handlers that the plug-in registers below
// it (its own __try, its C++ catch blocks) see an exception first, and the guard catches only
// what the plug-in leaves unhandled. It then unwinds the plug-in's frames (RtlUnwind), takes its
// frame off the chain and returns to the caller. Any stack alignment; no system call, allocation
// or lock unless an exception comes.
//
// A plug-in that never returns (an endless loop) cannot be helped here: the calling thread stays
// inside it (see PluginWatchdog.h).

extern "C" {

typedef void(__cdecl* PluginGuardBody)(void* context);

// What the guard caught: the exception's code and its first two parameters (0 where it has
// fewer).
struct PluginGuardException {
    unsigned long code;
    unsigned long parameters[2];
};

// The x87 control word and MXCSR that the plug-in left after its last call on one thread, which
// it finds again at its next call there; kept 0 until its first call has returned (that call
// starts from the caller's).
struct PluginFpuState {
    unsigned long controlWord;
    unsigned long mxcsr;
    unsigned long kept;
};

// Answers nonzero when the guard is to take the exception; 0 leaves it to the handlers further
// up the chain, as if the guard were not there. context is the body's.
typedef int(__cdecl* PluginGuardFilter)(const void* exceptionRecord, void* context);

// Thread: any. Real time: yes (no lock, no allocation, no system call unless the body raises an
// exception). Calls body(context) on a 16-byte aligned stack. Answers 0 when body returned and 1
// when an exception that it left unhandled was caught; then *exception (never null) says which.
// Either way the x87 control word and MXCSR's control bits are those in force when this was
// called (MXCSR's sticky exception flags are restored only with its control bits), and after an
// exception the x87 register stack is empty, so the caller's floating-point code gives the same
// results whatever the plug-in left.
int __cdecl PluginGuardRun(PluginGuardBody body, void* context,
                           PluginGuardException* exception) noexcept;

// Thread: any. Real time: yes (as PluginGuardRun; a few plain instructions more). As
// PluginGuardRun, and the plug-in keeps its own floating-point state: when *state holds one that
// differs from the caller's, it is loaded before the body runs (with the x87 exception flags
// cleared first); whatever the body leaves goes into *state when it returns. The caller gets its
// own back either way. After an exception *state is left as it was.
int __cdecl PluginGuardRunKeeping(PluginGuardBody body, void* context,
                                  PluginGuardException* exception,
                                  PluginFpuState* state) noexcept;

// Thread: any. Real time: no (the filter runs for every exception that reaches the guard). As
// PluginGuardRun, but takes only the exceptions that filter accepts; the others pass on up the
// chain untouched.
int __cdecl PluginGuardRunFiltered(PluginGuardBody body, void* context,
                                   PluginGuardException* exception,
                                   PluginGuardFilter filter) noexcept;

// Thread: any. Real time: yes. Whether this thread is inside PluginGuardRun's body: its frame is
// on the thread's exception chain.
int __cdecl PluginGuardIsActive() noexcept;

// Thread: any. Real time: yes. The innermost guard's registration record on this thread's chain
// (the records of handlers registered since lie before it), or null; *filtered (never null) is
// set to whether that guard was entered through PluginGuardRunFiltered.
void* __cdecl PluginGuardInnermost(int* filtered) noexcept;

}
