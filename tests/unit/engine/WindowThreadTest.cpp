// Code of the plug-in that this thread runs outside any call into it (its window's timer
// handler, a timer procedure of its own), through the real engine and the test plug-in, with the
// message loop's turns under the guard as the program runs them; and the rules of Windows set at
// start. A process of its own: the plug-in stays loaded after its fault.

#include <doctest/doctest.h>
#include <windows.h>

#include <string>

#include "engine/Engine.h"
#include "engine/jail/WindowThreadGuard.h"
#include "engine/jail/WindowThreadRules.h"
#include "EngineTestRun.h"

namespace {

void __cdecl PumpTurn(void*) {
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        if (!LetWindowMessageThrough(message)) {
            continue;
        }
        TranslateMessage(&message);
        DispatchMessageW(&message);
        WindowMessageDispatched();
    }
}

// Handles this thread's messages as the program's loop does, each turn under the guard, until
// the plug-in has faulted or milliseconds have passed; answers the turns the guard ended.
int PumpGuardedUntilFault(DWORD milliseconds) {
    int ended = 0;
    const ULONGLONG end = GetTickCount64() + milliseconds;
    while (GetTickCount64() < end && EngineGetPluginFault().call == PluginCallNone) {
        ended += RunOnWindowThread(PumpTurn, nullptr) ? 0 : 1;
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
    }
    return ended;
}

}  // namespace

TEST_CASE("the rules for exceptions in the system's callbacks are set when the engine opens") {
    TestDriverSession driver;
    TestPluginSession plugin;
    OpenAndStartEngine();
    const WindowThreadRules& rules = AppliedWindowThreadRules();
    CHECK(rules.applied);
    // Wine has no such rule to show (it answers FALSE); the call must have been made all the same.
    CHECK(rules.timerSuppressionAsked);
    CAPTURE(rules.timerSuppressionAnswer);
    CAPTURE(rules.timerSuppressionError);
    if (rules.policyFunctions) {
        CHECK(rules.policyReadBack);
        CHECK((rules.policyAfter & kCallbackFilterEnabled) == 0);
    }
    EngineClose();
    PumpMessages(0);
}

TEST_CASE("a crash in the plug-in's own code on this thread, outside its calls, switches it off") {
    struct WindowCase {
        const char* name;
        long faultCall;
        const wchar_t* windowClass;
    };
    // A timer procedure's exception the system's dispatch swallows: the vectored handler sees it
    // and the turn ends with it all the same.
    const WindowCase cases[] = {
        {"a window's timer handler", TP_FaultInWindowTimer, L"KelvanTestClock"},
        {"a timer procedure", TP_FaultInTimerProc, L""},
    };
    for (const WindowCase& c : cases) {
        CAPTURE(std::string(c.name));
        TestDriverSession driver;
        TestPluginSession plugin;
        plugin.config().behaviour = TP_Invert;
        plugin.config().faultCall = c.faultCall;
        plugin.config().faultKind = TP_AccessViolation;
        plugin.config().faultAtCall = 3;
        const WindowThreadSightings before = WindowThreadFaultsSeen();
        OpenAndStartEngine();
        CHECK(PumpGuardedUntilFault(10000) == 1);
        const PluginFault fault = EngineGetPluginFault();
        CHECK(fault.call == PluginCallWindow);
        CHECK(fault.exceptionCode == EXCEPTION_ACCESS_VIOLATION);
        CHECK(std::wstring(fault.windowClass) == c.windowClass);
        CHECK(fault.windowMessage == WM_TIMER);
        // The vectored handler saw it first, where the guard's frame was on the stack.
        const WindowThreadSightings after = WindowThreadFaultsSeen();
        CHECK(after.seen == before.seen + 1);
        CHECK(after.unguarded == before.unguarded);
        // Switched off: its window hidden, no tick more reaches its code.
        if (c.faultCall == TP_FaultInWindowTimer) {
            CHECK_FALSE(IsWindowVisible(plugin.record().clockWindow));
        }
        const long ticks = plugin.record().clockTicks + plugin.record().timerProcCalls;
        PumpGuardedUntilFault(0);
        const ULONGLONG end = GetTickCount64() + 300;
        while (GetTickCount64() < end) {
            RunOnWindowThread(PumpTurn, nullptr);
            Sleep(10);
        }
        CHECK(plugin.record().clockTicks + plugin.record().timerProcCalls == ticks);
        CHECK(plugin.record().faultsRaised == 1);
        EngineClose();
        PumpMessages(0);
        CHECK(plugin.CountCalls(TP_Quit) == 0);
    }
}
