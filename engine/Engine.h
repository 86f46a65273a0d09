#pragma once
// The engine's operations, for the main window. Each runs on the GUI thread, in this order:
// EngineOpen once, EngineStart once, any number of EngineShowPluginConfig and EngineReset,
// EngineClose once.

#include <windows.h>

#include "DriverThread.h"
#include "asio/AsioTypes.h"
#include "platform/ProductNames.h"

class PluginHangListener;
class PluginQuitListener;

// Loads and initialises the plug-in kPluginFileName from applicationDirectory (no trailing
// backslash), opens the driver registered as kDriverRegisteredName, measures it, asks it for
// 44100 Hz, reads back the
// rate it runs at (the plug-in is told that one) and creates its buffers. Without a usable plug-in (missing, or its Init refused) the driver is opened all the
// same and audio passes through unchanged; without a driver nothing streams. Reports nothing
// itself: see EngineGetPluginStatus and EngineGetDriverStatus. When the driver asks to be set up
// again, the engine posts EngineResetMessage() to ownerWindow, which answers it with EngineReset.
// Starts the watchdog (PluginWatchdog.h) first: hangListener (may be null) hears of a call into
// the plug-in on this thread that stopped responding, before the process ends.
void EngineOpen(const wchar_t* applicationDirectory, HWND ownerWindow,
                PluginHangListener* hangListener = nullptr);

// Starts streaming, when the driver and its buffers are ready. The driver may deliver the first
// block before this returns, on this thread.
void EngineStart();

// Sets the driver up again, as it asked (a new buffer size or sample rate in its own control
// panel, a device plugged in again, sampleRateDidChange): stops it the way EngineClose does, disposes of its buffers,
// reads its channels, buffer sizes and output-ready support again, asks for 44100 Hz again and
// reads back its rate (the plug-in is told a new one from the first block after), makes the block for the new size, creates the buffers with the channel types read again, and
// starts again if it was started. The plug-in stays loaded and is not initialised again. Safe
// inside the plug-in's Config. Does nothing without a driver that was initialised, and after
// EngineClose. What failed is in EngineGetDriverStatus.
void EngineReset();

// The message the engine posts to the owner window, once for any number of requests that come
// before the reset that serves them. Registered with the system, so no other message has it.
UINT EngineResetMessage();

// Opens the plug-in's own configuration; it may run a modal loop while audio goes on. Does
// nothing when no plug-in module was loaded, its Init refused or the plug-in has faulted. Must
// not be followed by EngineClose from inside that loop: the plug-in would return into unloaded
// code. After a fault in Config the window given to EngineOpen is as enabled as it was before.
void EngineShowPluginConfig();

// Stops streaming, disposes of the driver's buffers, releases the driver, lets the plug-in quit,
// tells the listener (if any), unloads the plug-in and frees the block. Releases only what
// EngineOpen obtained. Before it stops the driver it waits for a block that is inside the
// plug-in, answering the messages that the plug-in sends to this thread meanwhile; blocks that
// begin during the stop are silent. A plug-in that has faulted gets no Quit and stays loaded: its
// threads or hooks may still run, and the process's end cleans up after it.
// Bounded: when a block is stuck inside the plug-in (see PluginWatchdog.h; a close that comes
// while a block is inside waits for the watchdog's verdict, at most kPluginHangMilliseconds), the
// driver's stop, disposeBuffers and Release are skipped, since each would wait for the stuck
// thread. Each of them that does not return within kDriverStepMilliseconds is abandoned, and
// the driver is not called again; the plug-in's Quit still runs. Either way the block stays
// allocated, and EngineExitCode says how the program should end.
void EngineClose(PluginQuitListener* listener = nullptr);

// How long one call into the driver outside its blocks may take, at the start, a reset or the
// close.
const DWORD kDriverStepMilliseconds = 5000;
// How long the close's stop, disposeBuffers and Release may take together: with the wait for a
// block inside the plug-in before them and the bound on its Quit after them, a close ends within
// 10 s however slow the driver is. A step that meets the end of this gets what is left of it.
const DWORD kDriverTeardownMilliseconds = 6000;

// The exit codes of a close that had to leave something behind; the program ends with them at
// once (TerminateProcess), without the clean-up of its libraries, which could wait for the stuck
// thread. A stuck plug-in wins over a stuck driver.
const int kExitPluginStuck = 20;  // a call into the plug-in stopped responding
const int kExitDriverStuck = 21;  // the driver's stop, disposeBuffers or Release did not return

// What the last EngineClose left behind: 0, kExitPluginStuck or kExitDriverStuck. GUI thread.
int EngineExitCode();

// Every call into the plug-in runs under a structured-exception guard. The first call that faults
// (an access violation, an illegal or privileged instruction, a division by zero, an unmasked
// floating-point exception, a C++ exception it does not catch, a call to a function that ends
// the process...) switches the plug-in off: it is never called again and the audio passes
// through unchanged. So does an unhandled exception or an exit on a thread of the plug-in's own,
// which ends that thread only.
enum PluginCall {
    PluginCallNone,
    PluginCallGetHeader,  // winampDSPGetHeader2
    PluginCallGetModule,
    PluginCallInit,
    PluginCallModifySamples,
    PluginCallConfig,
    PluginCallQuit,
    PluginCallOwnThread,  // not a call: code of the plug-in on a thread that it started itself
    // Not a call: code of the plug-in that the message loop reached on the program's own thread
    // (a window or dialog procedure, a timer procedure, a hook of its own)
    PluginCallWindow
};

// The functions that end the process, as the plug-in imports them (see ProcessExitTraps.h). A
// call to one of them is a fault of the plug-in, with kPluginExitException as its code.
enum ProcessExitFunction {
    ExitViaNone,
    ExitViaExitProcess,
    ExitViaTerminateProcess,
    ExitViaExit,            // exit
    ExitViaUnderscoreExit,  // _exit, _Exit
    ExitViaQuickExit,
    ExitViaAbort,
    ExitViaAssert,          // _assert, _wassert: a failed assert()
    ExitViaRuntimeError,    // _amsg_exit
    ExitViaFatalExit,
    ExitViaFatalAppExit,    // FatalAppExitA, FatalAppExitW
    ExitViaFailFast,        // RaiseFailFastException
    ExitViaNtTerminate      // NtTerminateProcess, RtlExitUserProcess
};

// The exception code of a plug-in's call to a function that ends the process.
const DWORD kPluginExitException = 0xE0455849;
// Not an exception: the code of a call that has not returned for kPluginHangMilliseconds
// (PluginWatchdog.h).
const DWORD kPluginHangException = 0xE048414E;

struct PluginFault {
    PluginCall call;      // PluginCallNone while no call has faulted
    DWORD exceptionCode;
    // The audio the blocks had carried when the call faulted (see EngineStreamedMilliseconds):
    // from there on the audio passes through unprocessed.
    long long streamedMilliseconds;
    // For kPluginExitException: the exit code that the plug-in asked for, and through which
    // function.
    DWORD exitCode;
    ProcessExitFunction exitFunction;
    // For PluginCallWindow: the class of the window whose message the loop was dispatching (empty
    // for a thread message: a timer procedure's WM_TIMER), and that message; empty and 0 when the
    // loop dispatched none (a message sent from another thread, a hook).
    wchar_t windowClass[64];
    UINT windowMessage;
};

enum PluginLoadResult {
    PluginLoaded,       // loaded, module found and initialised
    PluginFileMissing,  // LoadLibraryW failed: absent, or not loadable (see systemError)
    PluginNoExport,     // the library has no winampDSPGetHeader2
    PluginNoHeader,     // winampDSPGetHeader2 answered null
    PluginNoModule,     // the header offers no module 0
    PluginInitRefused,  // Init answered nonzero (see initAnswer): the module is never called again
    PluginFaulted       // the header function, getModule or Init faulted (see fault)
};

const int kPluginPathCapacity = 1024;

struct PluginStatus {
    PluginLoadResult result;
    DWORD systemError;               // GetLastError of the failed load or lookup, else 0
    int initAnswer;                  // what Init answered, when it was called
    wchar_t path[kPluginPathCapacity];  // the path tried, cut short if it does not fit
    PluginFault fault;               // for PluginFaulted: which call, and its exception
};

// What EngineOpen found when it loaded the plug-in. GUI thread, after EngineOpen.
const PluginStatus& EngineGetPluginStatus();

// Thread: any, also while streaming and after EngineClose. Real time: yes (no lock, no allocation,
// no system call).
// Frames of the plug-in's stream dropped since EngineOpen because the plug-in gave more than real
// time and more than two blocks' worth were waiting (see OutputFifo.h).
long long EngineGetDroppedFrames();

// Whether the driver is streaming: started by EngineStart and not stopped since. GUI thread.
bool EngineIsStreaming();

// Thread: any. Real time: yes (no lock, no allocation, no system call).
// The audio the blocks have carried since EngineStart, in milliseconds, each block at the rate the
// driver ran at then (so it goes on counting across a reset that changed the rate).
long long EngineStreamedMilliseconds();

enum DriverProblem {
    DriverReady,              // set up; streaming once started
    DriverNotInstalled,       // no driver of that name is installed
    DriverNotCreated,         // installed, but its object could not be created (createError)
    DriverInitFailed,         // its init failed; errorMessage holds what it said
    DriverBlockSizeUnusable,  // its buffer sizes leave no block size of 1 to kMaxBlockFrames
    DriverSampleRateUnusable, // its rate (sampleRate) is not one of kMinSampleRate to
                              // kMaxSampleRate Hz, or it refused 44100 Hz and cannot say its own
    DriverBlockNotAllocated,  // no memory for blocks of blockFrames frames
    DriverBuffersRefused,     // createBuffers answered error
    DriverStartRefused,       // start answered error
    DriverNotReturning        // a step did not return within kDriverStepMilliseconds
                              // (stuckStep): the driver is abandoned
};

struct DriverStatus {
    DriverProblem problem;
    ASIOError error;            // the driver's answer to the refused call
    HRESULT createError;        // why it could not be created
    char errorMessage[124];     // the driver's own text when its init failed
    // The buffer sizes the driver reported last, and the block size chosen from them (0: none).
    long minSize, maxSize, preferredSize;
    long blockFrames;
    // The rate the driver reported last; sampleRateKnown false: it refused 44100 Hz and failed to
    // say which rate it runs at.
    double sampleRate;
    bool sampleRateKnown;
    bool afterReset;            // the problem came when the driver was set up again
    long resets;                // resets carried out since EngineOpen
    DriverStep stuckStep;       // for DriverNotReturning
    DWORD stuckMilliseconds;    // how long stuckStep was given (the close may give less)
};

// How the driver was set up, by EngineOpen, EngineStart or the last EngineReset. GUI thread.
const DriverStatus& EngineGetDriverStatus();

// Thread: any. Real time: yes (no lock, no allocation, no system call).
// The first fault of the plug-in; complete once kEnginePluginFaultMessage has come, or, for a fault
// while loading, once EngineOpen has returned.
PluginFault EngineGetPluginFault();

// Posted to the window given to EngineOpen, once, when ModifySamples (on the driver's thread) or
// Config faulted while the program runs. A fault while loading shows in EngineGetPluginStatus
// instead, and one in Quit is only recorded.
const UINT kEnginePluginFaultMessage = WM_APP + 32;

// Posted by the driver's thread to the window given to EngineOpen, once, when the plug-in took
// longer than the block period in at least half of the last 16 blocks (see SlowBlocks.h). wParam:
// the slow blocks counted when it was posted.
const UINT kEngineSlowPluginMessage = WM_APP + 33;

// Thread: any. Real time: yes (no lock, no allocation, no system call).
// Blocks so far whose plug-in call took longer than the block period, and that period in
// microseconds (preferredSize frames at the driver's rate).
long EngineGetSlowBlockCount();
double EngineGetBlockPeriodMicroseconds();
