// The thread that owns the driver: each step runs on it, with COM as an apartment; its message
// loop runs between steps; the thread that hands it a step answers what is sent to it meanwhile;
// a step that does not return in time is given up, and nothing runs on the thread after it.
#include <doctest/doctest.h>
#include <objbase.h>
#include <windows.h>

#include "engine/DriverThread.h"
#include "tests/support/TestPrograms.h"

namespace {

// What the steps saw, written on the driver's thread while this one waits for them.
DWORD stepThread = 0;
bool stepInApartment = false;
volatile LONG timerTicks = 0;
UINT_PTR timer = 0;
LRESULT sentAnswer = 0;
HWND callerWindow = nullptr;
volatile LONG releaseStep = 0;
volatile LONG ranAfterGivenUp = 0;

LRESULT CALLBACK AnswerSent(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    return message == WM_APP ? 42 : DefWindowProcW(window, message, wParam, lParam);
}

void CALLBACK CountTick(HWND, UINT, UINT_PTR, DWORD) {
    InterlockedIncrement(&timerTicks);
}

void SeeThread() {
    stepThread = GetCurrentThreadId();
    APTTYPE type = APTTYPE_CURRENT;
    APTTYPEQUALIFIER qualifier = APTTYPEQUALIFIER_NONE;
    stepInApartment = CoGetApartmentType(&type, &qualifier) == S_OK &&
                      (type == APTTYPE_STA || type == APTTYPE_MAINSTA);
}

void StartTimer() {
    timer = SetTimer(nullptr, 0, 10, CountTick);
}

void StopTimer() {
    KillTimer(nullptr, timer);
}

void SendToCaller() {
    sentAnswer = SendMessageW(callerWindow, WM_APP, 0, 0);
}

void NeverReturns() {
    while (releaseStep == 0) {
        Sleep(10);
    }
}

void MarkRan() {
    InterlockedIncrement(&ranAfterGivenUp);
}

}  // namespace

TEST_CASE("the driver's thread runs every step itself and gives up on one that does not return") {
    callerWindow = CreateTestWindow(L"KelvanDriverThreadCaller", AnswerSent, L"", WS_POPUP, 1, 1);
    REQUIRE(callerWindow != nullptr);
    DriverThread thread;
    REQUIRE(thread.Start());

    CHECK(thread.Run(DriverStepInit, SeeThread, 1000));
    CHECK(stepThread == thread.ThreadId());
    CHECK(stepThread != GetCurrentThreadId());
    CHECK(stepInApartment);

    // Between steps the thread's own loop runs: a timer made in one step fires before the next.
    CHECK(thread.Run(DriverStepInit, StartTimer, 1000));
    Sleep(200);
    CHECK(thread.Run(DriverStepInit, StopTimer, 1000));
    CHECK(timerTicks > 0);

    // A step that sends to a window of the waiting thread is answered.
    CHECK(thread.Run(DriverStepStart, SendToCaller, 1000));
    CHECK(sentAnswer == 42);

    const ULONGLONG before = GetTickCount64();
    CHECK_FALSE(thread.Run(DriverStepStop, NeverReturns, 300));
    CHECK(GetTickCount64() - before >= 290);
    CHECK(thread.AbandonedStep() == DriverStepStop);
    CHECK_FALSE(thread.Run(DriverStepRelease, MarkRan, 1000));
    releaseStep = 1;
    Sleep(200);
    CHECK(ranAfterGivenUp == 0);
    thread.Stop();
    DestroyWindow(callerWindow);
}
