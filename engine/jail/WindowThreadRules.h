#pragma once
// Two rules of Windows that decide whether an exception in code the system called back on the
// program's thread reaches the guard at all, set at start. Windows by default swallows an
// exception in a timer procedure (the dispatch simply returns) and, on 64-bit Windows, one in a
// window procedure entered from the kernel (WM_CREATE, WM_SIZE, a message sent from another
// thread): the plug-in is then left half done without a word. Both are turned off, so that such
// an exception goes on up the thread's chain to the guard:
// - SetUserObjectInformationW(UOI_TIMERPROC_EXCEPTION_SUPPRESSION, FALSE) for the process;
// - the process's user-mode callback exception policy without PROCESS_CALLBACK_FILTER_ENABLED
//   (SetProcessUserModeExceptionPolicy, where kernel32 has it).
// Wine has neither effect to show: what was asked and answered is kept for the tests to read.

#include <windows.h>

struct WindowThreadRules {
    bool applied;                 // ApplyWindowThreadRules has run
    bool timerSuppressionAsked;   // SetUserObjectInformationW was called
    BOOL timerSuppressionAnswer;  // what it answered
    DWORD timerSuppressionError;  // GetLastError when it answered FALSE
    bool policyFunctions;         // kernel32 has Get/SetProcessUserModeExceptionPolicy
    DWORD policyBefore;           // what the getter read before, and after the setter ran
    DWORD policyAfter;
    bool policyReadBack;          // the getter answered both times
};

// Thread: GUI, at start, before the plug-in is loaded. Real time: no. Once per process; later
// calls change nothing.
void ApplyWindowThreadRules();

// Thread: GUI. Real time: no.
const WindowThreadRules& AppliedWindowThreadRules();

// The policy's flag that makes the system swallow exceptions in kernel callbacks.
const DWORD kCallbackFilterEnabled = 0x1;
// SetUserObjectInformationW's index for the timer procedure rule.
const int kTimerProcExceptionSuppression = 7;
