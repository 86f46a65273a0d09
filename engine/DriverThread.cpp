#include "DriverThread.h"

#include <objbase.h>

#include "engine/jail/BoundedCall.h"

namespace {

const DWORD kStopMilliseconds = 1000;

}  // namespace

DriverThread::DriverThread()
    : thread(nullptr), workReady(nullptr), workDone(nullptr), work(nullptr), givenUp(false),
      threadId(0), abandoned(DriverStepNone) {}

DriverThread::~DriverThread() {
    Stop();
}

bool DriverThread::Start() {
    abandoned = DriverStepNone;
    givenUp = false;
    work = nullptr;
    workReady = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    workDone = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    if (workReady == nullptr || workDone == nullptr) {
        Stop();
        return false;
    }
    thread = CreateThread(nullptr, 0, ThreadMain, this, 0, nullptr);
    if (thread == nullptr) {
        Stop();
        return false;
    }
    // The thread signals workDone once its apartment and message queue exist.
    if (!WaitAnsweringSentMessages(workDone, kStopMilliseconds)) {
        abandoned = DriverStepCreate;
        return false;
    }
    return true;
}

bool DriverThread::Run(DriverStep step, void (*stepWork)(), DWORD milliseconds) {
    if (thread == nullptr || abandoned != DriverStepNone) {
        return false;
    }
    work = stepWork;
    SetEvent(workReady);
    if (WaitAnsweringSentMessages(workDone, milliseconds)) {
        return true;
    }
    // Told before the step may return, so that the thread then leaves its loop instead of
    // waiting for another step.
    givenUp = true;
    abandoned = step;
    // The step may have returned just now; it is given up all the same.
    return false;
}

void DriverThread::Stop() {
    if (thread != nullptr) {
        if (abandoned == DriverStepNone) {
            work = nullptr;
            SetEvent(workReady);
            WaitAnsweringSentMessages(thread, kStopMilliseconds);
        }
        CloseHandle(thread);
        thread = nullptr;
    }
    // Events that a thread left inside the driver may still signal stay open.
    if (abandoned == DriverStepNone) {
        if (workReady != nullptr) {
            CloseHandle(workReady);
        }
        if (workDone != nullptr) {
            CloseHandle(workDone);
        }
    }
    workReady = workDone = nullptr;
}

DWORD WINAPI DriverThread::ThreadMain(void* self) {
    static_cast<DriverThread*>(self)->Loop();
    return 0;
}

void DriverThread::Loop() {
    const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    MSG message;
    PeekMessageW(&message, nullptr, 0, 0, PM_NOREMOVE);
    threadId = GetCurrentThreadId();
    // The handles are copied: once a step is given up, the object may be reused or gone.
    HANDLE ready = workReady;
    HANDLE done = workDone;
    SetEvent(done);
    for (;;) {
        const DWORD woken = MsgWaitForMultipleObjectsEx(1, &ready, INFINITE, QS_ALLINPUT,
                                                        MWMO_INPUTAVAILABLE);
        if (woken == WAIT_OBJECT_0) {
            void (*step)() = work;
            if (step == nullptr) {
                break;
            }
            step();
            if (givenUp.load()) {
                // The GUI thread no longer waits, and the driver may not be called again.
                return;
            }
            SetEvent(done);
            continue;
        }
        // Between steps the driver's windows get their messages and its timers fire.
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
    }
    threadId = 0;
    if (SUCCEEDED(com)) {
        CoUninitialize();
    }
}
