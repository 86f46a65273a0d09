#pragma once
// The one thread that calls the driver, from its creation to its release. Drivers take the thread
// that created them for theirs: they make hidden windows and timers in init and destroy them at
// stop, disposeBuffers or release (which refuse a window or timer of another thread), they are
// apartment-threaded COM objects, and they expect one call at a time. So COM is initialised on
// this thread as an apartment, and between calls it runs a message loop, through which the
// driver's windows and timers work. The GUI thread hands it one step at a time and waits for it
// with a bound, answering the messages sent to the GUI thread meanwhile: a plug-in inside a block
// that the driver runs inside start (on this thread) sends its requests to the main window.

#include <windows.h>

#include <atomic>

// What a step calls in the driver, to say which one did not return.
enum DriverStep {
    DriverStepNone,
    DriverStepCreate,    // CoCreateInstance
    DriverStepInit,      // init, with getDriverName, getDriverVersion, getErrorMessage
    DriverStepQuery,     // getChannels, getBufferSize, setSampleRate, getSampleRate, outputReady
    DriverStepCreateBuffers,  // createBuffers, getChannelInfo, getLatencies
    DriverStepStart,
    DriverStepStop,
    DriverStepDisposeBuffers,
    DriverStepRelease
};

class DriverThread {
public:
    DriverThread();
    ~DriverThread();

    // Thread: GUI. Real time: no. Starts the thread and waits until COM is initialised on it.
    // Answers false when it could not be started; Run then answers false at once.
    bool Start();

    // Thread: GUI. Real time: no. Runs work on the driver's thread and waits for it up to
    // milliseconds, answering the messages sent to this thread meanwhile (posted ones stay
    // queued). Answers whether it returned in time. When it did not, the thread is left inside
    // the driver and no further step runs on it: work must keep what it writes where nothing
    // else reads it once the step is given up.
    bool Run(DriverStep step, void (*work)(), DWORD milliseconds);

    // Thread: GUI. Real time: no. The step that did not return in time, or DriverStepNone.
    DriverStep AbandonedStep() const { return abandoned; }

    // Thread: any. Real time: yes (one atomic load). The driver's thread while it runs, else 0.
    DWORD ThreadId() const { return threadId.load(std::memory_order_relaxed); }

    // Thread: GUI. Real time: no. Ends the thread's loop and waits for it (at most a second),
    // answering the messages sent to this thread meanwhile. A thread left inside the driver is
    // left there.
    void Stop();

private:
    static DWORD WINAPI ThreadMain(void* self);
    void Loop();

    HANDLE thread;
    HANDLE workReady;  // set by Run: a step, or the end of the loop (work null), waits
    HANDLE workDone;   // set by the thread when the step has returned
    void (*work)();
    std::atomic<bool> givenUp;  // the GUI thread stopped waiting for the step in progress
    std::atomic<DWORD> threadId;
    DriverStep abandoned;

    DriverThread(const DriverThread&) = delete;
    DriverThread& operator=(const DriverThread&) = delete;
};
