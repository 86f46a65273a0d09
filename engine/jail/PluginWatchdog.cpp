#include "PluginWatchdog.h"

#include <atomic>

#include "BoundedCall.h"
#include "engine/ProgramEnd.h"
#include "engine/EngineState.h"

namespace {

// Written by the GUI thread before the watchdog's thread starts and after it has ended, apart
// from the atomics.
Engine* watchedEngine = nullptr;
HANDLE watchThread = nullptr;
HANDLE stopEvent = nullptr;
HWND callerWindow = nullptr;
PluginHangListener* hangListener = nullptr;

// The call that the window's thread is inside, and a count of the calls marked so far, so that
// the watchdog can tell one long call from two calls in a row.
std::atomic<int> markedCall(PluginCallNone);
std::atomic<unsigned long> markedCalls(0);
std::atomic<int> stuckCall(PluginCallNone);

// The mark of the call that the listener is telling the user about.
std::atomic<unsigned long> slowMark(0);

const DWORD kPollMilliseconds = 100;
const DWORD kAnswerMilliseconds = 1000;
// After the user chose to wait, how long until a call still out is pointed out again.
const DWORD kAskAgainMilliseconds = 10000;

[[noreturn]] void EndProcess() {
    TerminateProcess(GetCurrentProcess(), kExitPluginStuck);
    ExitThread(kExitPluginStuck);
}

void DeclareStuck(PluginCall call) {
    stuckCall.store(call);
    PluginFault fault = {call, kPluginHangException, 0, 0, ExitViaNone, {}, 0};
    ReportPluginFault(*watchedEngine, fault);
}

bool SlowCallReturned() {
    return markedCalls.load() != slowMark.load();
}

// A call on the window's thread that has not returned and that the thread does not answer in:
// inside the close (Quit) nothing but the end of the process can follow; any other call may be
// only slow, and the user chooses whether to wait.
void TellSlowCall(PluginCall call, unsigned long mark) {
    if (call != PluginCallQuit && hangListener != nullptr) {
        slowMark.store(mark);
        if (!hangListener->OnWindowThreadSlow(call, SlowCallReturned)) {
            return;
        }
    } else {
        SayWhyProgramEnds(std::wstring(L"Kelvan ends: its effect plug-in has not returned from ") +
                              (call == PluginCallQuit ? L"Quit, inside the close," : L"a call") +
                              L" for " + std::to_wstring(kPluginHangMilliseconds / 1000) +
                              L" seconds (exit code " + std::to_wstring(kExitPluginStuck) + L").",
                          false);
    }
    DeclareStuck(call);
    EndProcess();
}

// Whether the window's thread still answers messages sent to it: a modal loop inside the call
// (a dialog, a message box) does.
bool WindowThreadAnswers() {
    DWORD_PTR result = 0;
    return callerWindow != nullptr &&
           SendMessageTimeoutW(callerWindow, WM_NULL, 0, 0, SMTO_NORMAL, kAnswerMilliseconds,
                               &result) != 0;
}

DWORD WINAPI Watch(void*) {
    long long lastFrames = -1;
    ULONGLONG blockSince = 0;
    unsigned long lastMark = 0;
    ULONGLONG markSince = 0;
    while (WaitForSingleObject(stopEvent, kPollMilliseconds) == WAIT_TIMEOUT) {
        const ULONGLONG now = GetTickCount64();
        const long long frames = watchedEngine->streamedTime.load(std::memory_order_relaxed);
        const bool blockInside = watchedEngine->pluginGate.inside.load() != 0;
        if (stuckCall.load() == PluginCallModifySamples) {
            // The stuck block has returned at last: the plug-in stays switched off, but nothing
            // waits for the driver's thread any more, so resets and the close may stop it again.
            if (!blockInside) {
                stuckCall.store(PluginCallNone);
            }
        } else if (blockInside && frames == lastFrames) {
            blockSince = blockSince == 0 ? now : blockSince;
            if (now - blockSince >= kPluginHangMilliseconds) {
                DeclareStuck(PluginCallModifySamples);
            }
        } else {
            blockSince = 0;
        }
        lastFrames = frames;

        const PluginCall call = static_cast<PluginCall>(markedCall.load());
        const unsigned long mark = markedCalls.load();
        if (call == PluginCallNone || mark != lastMark) {
            lastMark = mark;
            markSince = now;
            continue;
        }
        if (now >= markSince && now - markSince >= kPluginHangMilliseconds) {
            if (!WindowThreadAnswers() && markedCalls.load() == mark &&
                markedCall.load() == call) {
                TellSlowCall(call, mark);
                // The user chose to wait: asked again if the call is still out by then.
                markSince = GetTickCount64() + kAskAgainMilliseconds - kPluginHangMilliseconds;
            } else {
                markSince = GetTickCount64();
            }
        }
    }
    return 0;
}

}  // namespace

void WatchdogStart(Engine& engine, HWND window, PluginHangListener* listener) {
    watchedEngine = &engine;
    callerWindow = window;
    hangListener = listener;
    markedCall.store(PluginCallNone);
    stuckCall.store(PluginCallNone);
    stopEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    watchThread = stopEvent != nullptr ? CreateThread(nullptr, 0, Watch, nullptr, 0, nullptr)
                                       : nullptr;
}

void WatchdogStop() {
    if (watchThread != nullptr) {
        SetEvent(stopEvent);
        WaitAnsweringSentMessages(watchThread, kAnswerMilliseconds + kPollMilliseconds * 2);
        CloseHandle(watchThread);
        watchThread = nullptr;
    }
    if (stopEvent != nullptr) {
        CloseHandle(stopEvent);
        stopEvent = nullptr;
    }
}

void WatchdogEnter(PluginCall call) {
    markedCalls.fetch_add(1);
    markedCall.store(call);
}

void WatchdogLeave() {
    markedCall.store(PluginCallNone);
    markedCalls.fetch_add(1);
}

PluginCall WatchdogStuckCall() {
    return static_cast<PluginCall>(stuckCall.load(std::memory_order_relaxed));
}
