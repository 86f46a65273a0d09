#pragma once
// The thread on which a driver of the project delivers its blocks, and the request that ends it.
// ASIO's stop() only asks: RequestStop clears Running() and sets the stop event, which the thread
// watches, and returns at once, so a block may still run. Join waits for the thread to end; it
// must not run on that thread, where a callback's block is still using the buffers.

#include <windows.h>

#include <atomic>

class StreamThread {
public:
    StreamThread();
    // Closes the stop event. A thread not joined by then is left to itself.
    ~StreamThread();

    // Starts entry(context) on a new thread, Running() from before it begins; false when no
    // thread could be made. Host's thread, with no thread started or all joined.
    bool Start(LPTHREAD_START_ROUTINE entry, void* context);
    // Any thread, also the stream thread itself.
    void RequestStop();

    bool Running() const { return running.load(); }
    // Set from RequestStop until the next Start: the stream thread waits on it between blocks.
    HANDLE StopEvent() const { return stopEvent; }
    // Whether the caller is the stream thread (of the last Start, until it is joined).
    bool IsCurrent() const;

    // Waits for the started thread to end and lets it go; returns at once when there is none.
    void Join();
    // The same, answering the messages other threads send to the waiting thread meanwhile, so
    // that a callback that sends to the host's window cannot deadlock with the wait.
    void JoinAnsweringSentMessages();

private:
    void Forget();

    HANDLE thread;
    DWORD threadId;
    HANDLE stopEvent;
    std::atomic<bool> running;
};
