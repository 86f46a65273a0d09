#include "WindowThreadRules.h"

namespace {

WindowThreadRules rules;

typedef BOOL(WINAPI* GetPolicy)(DWORD*);
typedef BOOL(WINAPI* SetPolicy)(DWORD);

}  // namespace

void ApplyWindowThreadRules() {
    if (rules.applied) {
        return;
    }
    rules.applied = true;
    BOOL suppress = FALSE;
    rules.timerSuppressionAsked = true;
    rules.timerSuppressionAnswer =
        SetUserObjectInformationW(GetCurrentProcess(), kTimerProcExceptionSuppression, &suppress,
                                  sizeof(suppress));
    rules.timerSuppressionError = rules.timerSuppressionAnswer ? 0 : GetLastError();

    HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
    GetPolicy get = reinterpret_cast<GetPolicy>(reinterpret_cast<void (*)()>(
        GetProcAddress(kernel, "GetProcessUserModeExceptionPolicy")));
    SetPolicy set = reinterpret_cast<SetPolicy>(reinterpret_cast<void (*)()>(
        GetProcAddress(kernel, "SetProcessUserModeExceptionPolicy")));
    rules.policyFunctions = get != nullptr && set != nullptr;
    if (!rules.policyFunctions) {
        return;
    }
    DWORD flags = 0;
    const bool readBefore = get(&flags) != FALSE;
    rules.policyBefore = flags;
    set(flags & ~kCallbackFilterEnabled);
    flags = 0;
    const bool readAfter = get(&flags) != FALSE;
    rules.policyAfter = flags;
    rules.policyReadBack = readBefore && readAfter;
}

const WindowThreadRules& AppliedWindowThreadRules() {
    return rules;
}
