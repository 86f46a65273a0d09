#include "BoundedCall.h"

namespace {

DWORD WINAPI RunStep(void* step) {
    reinterpret_cast<void (*)()>(step)();
    return 0;
}

const DWORD kWaitSliceMilliseconds = 20;

}  // namespace

bool WaitAnsweringSentMessages(HANDLE handle, DWORD milliseconds) {
    const ULONGLONG end = GetTickCount64() + milliseconds;
    for (;;) {
        const ULONGLONG now = GetTickCount64();
        const DWORD left = now < end ? static_cast<DWORD>(end - now) : 0;
        const DWORD woken = MsgWaitForMultipleObjectsEx(1, &handle, left, QS_SENDMESSAGE, 0);
        if (woken == WAIT_OBJECT_0) {
            return true;
        }
        if (woken != WAIT_OBJECT_0 + 1) {
            return false;
        }
        // Peeking handles every message sent to this thread; the filter leaves posted ones alone.
        MSG message;
        PeekMessageW(&message, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
    }
}

bool RunBounded(void (*step)(), DWORD milliseconds, const std::atomic<int>* boundFrom) {
    HANDLE thread = CreateThread(nullptr, 0, RunStep, reinterpret_cast<void*>(step), 0, nullptr);
    if (thread == nullptr) {
        step();
        return true;
    }
    ULONGLONG since = boundFrom == nullptr ? GetTickCount64() : 0;
    bool returned = false;
    for (;;) {
        if (WaitAnsweringSentMessages(thread, kWaitSliceMilliseconds)) {
            returned = true;
            break;
        }
        const ULONGLONG now = GetTickCount64();
        if (since == 0 && boundFrom->load() != 0) {
            since = now;
        }
        if (since != 0 && now - since >= milliseconds) {
            break;
        }
    }
    CloseHandle(thread);
    return returned;
}
