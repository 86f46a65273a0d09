/*
 * Makes a zero-size popup window and a timer on the thread that calls Create, and writes what
 * happens to both into the shared record. WindowProc receives the timer ticks as well as the
 * stream thread's message, and finds the record through a pointer kept in the window's user data.
 * Both depend on the creating thread running a message loop: without one no tick is counted and
 * SendFromStream waits out its time limit.
 */
#include "DriverWindow.h"

namespace {

const wchar_t kWindowClass[] = L"KelvanTestDriverWindow";
const UINT_PTR kTimerId = 1;
const UINT kTimerMilliseconds = 20;
const UINT kStreamMessage = WM_APP + 7;
const DWORD kSendMilliseconds = 2000;

// The record of the instance whose window a message reaches.
TestDriverRecord* RecordOf(HWND window) {
    // Null for messages that arrive while CreateWindowExW is still running, because Create stores
    // the pointer only afterwards; callers must check.
    return reinterpret_cast<TestDriverRecord*>(GetWindowLongPtrW(window, GWLP_USERDATA));
}

}  // namespace

DriverWindow::DriverWindow(DriverShared& shared) : shared(shared), window(nullptr) {}

DriverWindow::~DriverWindow() {
    Destroy();
}

void DriverWindow::Create() {
    if (window != nullptr) {
        return;
    }
    HINSTANCE module = nullptr;
    // Finds the module that contains WindowProc, which need not be the process's executable, so
    // the class is registered under the right one. The reference count stays unchanged, so there
    // is nothing to free.
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                           GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       reinterpret_cast<LPCWSTR>(&DriverWindow::WindowProc), &module);
    WNDCLASSW windowClass = {};
    windowClass.lpfnWndProc = WindowProc;
    windowClass.hInstance = module;
    windowClass.lpszClassName = kWindowClass;
    RegisterClassW(&windowClass);  // fails harmlessly for every instance after the first
    window = CreateWindowExW(0, kWindowClass, L"", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr, module,
                             nullptr);
    if (window == nullptr) {
        return;
    }
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&shared.record()));
    TestDriverRecord& record = shared.record();
    record.windowThread = GetCurrentThreadId();
    // 1 needs both the window and the timer; a window without a timer is recorded as 0.
    record.windowCreated = SetTimer(window, kTimerId, kTimerMilliseconds, nullptr) != 0 ? 1 : 0;
}

void DriverWindow::Destroy() {
    if (window == nullptr) {
        return;
    }
    const bool timerKilled = KillTimer(window, kTimerId) != 0;
    const bool destroyed = DestroyWindow(window) != 0;
    shared.record().windowDestroyed = timerKilled && destroyed ? 1 : 0;
    // Cleared even when the system refused, so a second Destroy, such as the destructor's, returns
    // early and leaves the recorded result alone.
    window = nullptr;
}

void DriverWindow::SendFromStream(const volatile bool* stopping) {
    if (window == nullptr) {
        return;
    }
    DWORD_PTR answer = 0;
    const bool answered = SendMessageTimeoutW(window, kStreamMessage, 0, 0, SMTO_NORMAL,
                                              kSendMilliseconds, &answer) != 0;
    TestDriverRecord& record = shared.record();
    // WindowProc returns 1 for this message, so an answer of 1 shows that it handled the message
    // itself.
    if (answered && answer == 1) {
        InterlockedIncrement(&record.windowSendsAnswered);
    } else if (!*stopping) {
        InterlockedIncrement(&record.windowSendsUnanswered);
    }
}

LRESULT CALLBACK DriverWindow::WindowProc(HWND window, UINT message, WPARAM wParam,
                                          LPARAM lParam) {
    TestDriverRecord* record = RecordOf(window);
    if (record != nullptr && GetCurrentThreadId() != record->windowThread) {
        InterlockedIncrement(&record->affinityViolations);
    }
    if (message == WM_TIMER && wParam == kTimerId && record != nullptr) {
        InterlockedIncrement(&record->timerTicks);
        return 0;
    }
    if (message == kStreamMessage) {
        return 1;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}
