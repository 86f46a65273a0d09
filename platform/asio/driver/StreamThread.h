#pragma once
// The thread on which a driver of the project delivers its blocks, and the request that ends it.
// ASIO's stop() only asks: RequestStop clears Running() and sets the stop event, which the thread
// watches, and returns at once, so a block may still run. The join waits for the thread to end;
// it must not run on that thread, where a callback's block is still using the buffers.

#include <windows.h>

#include <atomic>

class StreamThread {
public:
    StreamThread();
    // Closes the stop event. A thread not joined by then is left to itself.
    ~StreamThread();
    StreamThread(const StreamThread&) = delete;
    StreamThread& operator=(const StreamThread&) = delete;

    // Starts entry(context) on a new thread, Running() from before it begins; false when no
    // thread could be made. With no thread started, or all joined.
    // Thread: host. Real time: no.
    bool Start(LPTHREAD_START_ROUTINE entry, void* context);
    // Also from the stream thread itself.
    // Thread: any. Real time: yes (no lock, no allocation; one SetEvent).
    void RequestStop();

    // Thread: any. Real time: yes (no lock, no allocation, no system call).
    bool Running() const { return running.load(); }
    // Set from RequestStop until the next Start: the stream thread waits on it between blocks.
    // Thread: any. Real time: yes (no lock, no allocation, no system call).
    HANDLE StopEvent() const { return stopEvent; }
    // Whether the caller is the stream thread (of the last Start, until it is joined).
    // Thread: any. Real time: no.
    bool IsCurrent() const;

    // Waits for the started thread to end and lets it go, answering the messages other threads
    // send to the waiting thread meanwhile, so that a callback that sends to the host's window
    // cannot deadlock with the wait; returns at once when there is none.
    // Thread: host (never the stream thread). Real time: no.
    void JoinAnsweringSentMessages();

private:
    void Forget();

    HANDLE thread;
    DWORD threadId;
    HANDLE stopEvent;
    std::atomic<bool> running;
};
