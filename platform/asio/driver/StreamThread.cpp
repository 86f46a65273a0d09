/*
 * Owns one thread and the flag and event that ask it to end. A join has to come between two
 * starts, because Start overwrites the handle.
 */
#include "asio/driver/StreamThread.h"

// A manual-reset event: once set it satisfies every wait until Start resets it.
StreamThread::StreamThread()
    : thread(nullptr), threadId(0), stopEvent(CreateEventW(nullptr, TRUE, FALSE, nullptr)),
      running(false) {}

StreamThread::~StreamThread() { CloseHandle(stopEvent); }

bool StreamThread::Start(LPTHREAD_START_ROUTINE entry, void* context) {
    ResetEvent(stopEvent);
    running = true;
    thread = CreateThread(nullptr, 0, entry, context, 0, &threadId);
    if (thread == nullptr) {
        running = false;
        return false;
    }
    return true;
}

void StreamThread::RequestStop() {
    running = false;
    SetEvent(stopEvent);
}

bool StreamThread::IsCurrent() const {
    return thread != nullptr && GetCurrentThreadId() == threadId;
}

void StreamThread::JoinAnsweringSentMessages() {
    if (thread == nullptr) {
        return;
    }
    // One past the handle means a sent message is waiting. PeekMessageW delivers it to its window
    // procedure, while PM_NOREMOVE leaves posted messages queued.
    while (MsgWaitForMultipleObjects(1, &thread, FALSE, INFINITE, QS_SENDMESSAGE) ==
           WAIT_OBJECT_0 + 1) {
        MSG message;
        PeekMessageW(&message, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
    }
    Forget();
}

void StreamThread::Forget() {
    CloseHandle(thread);
    thread = nullptr;
    threadId = 0;
}
