#pragma once
// What a test and the test Winamp DSP plug-in share, the same way as the test driver: a named file
// mapping holding one TestPluginShared, named in the environment variable KELVAN_TEST_PLUGIN.
// Without it the plug-in behaves as TestPluginDefaults() says, but for one fault a script can ask
// for through kTestPluginFaultVariable: an access violation in the N-th call of ModifySamples
// (counted from 0), for the run command's tests, which start the program through the run command;
// kTestPluginFaultKindVariable, when set, names another TestPluginFaultKind by its number, and
// kTestPluginFaultCallVariable another TestPluginFaultCall (for TP_FaultInOwnThread N is the
// delay in ms). kTestPluginNoticeVariable, "getModule" or "Init", shows the plug-in's notice
// there (noticeAtGetModule, noticeAtInit).
// Likewise kTestPluginLookAheadVariable sets delayFrames (a look-ahead of N frames),
// kTestPluginZeroDelayVariable sets delayFrames with delayByZeros (N frames of zeros ahead), and
// kTestPluginAnswerVariable makes ModifySamples answer N (answerOverride).

#include <windows.h>

const wchar_t* const kTestPluginMappingVariable = L"KELVAN_TEST_PLUGIN";
const wchar_t* const kTestPluginFaultVariable = L"KELVAN_TEST_PLUGIN_FAULT_AT";
const wchar_t* const kTestPluginFaultKindVariable = L"KELVAN_TEST_PLUGIN_FAULT_KIND";
const wchar_t* const kTestPluginFaultCallVariable = L"KELVAN_TEST_PLUGIN_FAULT_CALL";
const wchar_t* const kTestPluginNoticeVariable = L"KELVAN_TEST_PLUGIN_NOTICE";
const wchar_t* const kTestPluginLookAheadVariable = L"KELVAN_TEST_PLUGIN_LOOKAHEAD";
const wchar_t* const kTestPluginZeroDelayVariable = L"KELVAN_TEST_PLUGIN_ZERO_DELAY";
const wchar_t* const kTestPluginAnswerVariable = L"KELVAN_TEST_PLUGIN_ANSWER";
// The longest delay the plug-in keeps: 2 s at 192000 Hz.
const long kTestPluginMaxDelay = 384000;
const int kTestPluginMaxCalls = 8192;
const int kTestPluginAnswerCycle = 16;
const int kTestPluginAnswerBlocks = 4096;  // blocks whose playback answers are kept

enum TestPluginBehaviour {
    TP_Identity = 0,     // leaves the block unchanged
    TP_SwapChannels = 1, // exchanges left and right
    TP_Invert = 2,       // negates every sample (-32768 stays -32768)
    // Asks hwndParent at Init for the player's version and paths (see TestPluginPlayerAnswers).
    // With a version of at least 0x2900 and a readable ini file path it inverts as TP_Invert and
    // at Quit writes its settings to that ini file; without them it stays switched off and leaves
    // the block unchanged.
    TP_NeedsPlayer = 3,
};

// The paths TP_NeedsPlayer asks for, each in its narrow and its wide form.
enum TestPluginPlayerPath { TP_IniFile, TP_IniDirectory, TP_PluginDirectory, TP_PlayerPathCount };

// The ids of the player's requests, as plug-ins send them in lParam of WM_USER.
const long kTestPluginVersionRequest = 0;
const long kTestPluginNarrowRequests[TP_PlayerPathCount] = {334, 335, 336};
const long kTestPluginWideRequests[TP_PlayerPathCount] = {1334, 1335, 1336};
const int kTestPluginPathCapacity = 260;

enum TestPluginCall { TP_getModule, TP_Init, TP_Config, TP_ModifySamples, TP_Quit };

// Faults, for the host's guard: which call faults, and how.
enum TestPluginFaultCall {
    TP_NoFault = 0,
    TP_FaultInGetHeader,
    TP_FaultInGetModule,
    TP_FaultInInit,
    TP_FaultInModifySamples,
    TP_FaultInConfig,
    TP_FaultInQuit,
    // Not a call: a thread that Init starts raises faultKind ownThreadDelayMs after Init.
    TP_FaultInOwnThread,
    // Not calls: code of the plug-in on the host's thread (CrashingWindows.h). A window that Init
    // opens (class "KelvanTestClock") raises faultKind in its WM_TIMER handler at its
    // faultAtCall-th tick; a timer procedure of Init's at its faultAtCall-th call.
    TP_FaultInWindowTimer,
    TP_FaultInTimerProc,
    // Not a call: a thread that Init starts with the C runtime's _beginthreadex hands memcpy a
    // bad pointer ownThreadDelayMs after Init, so that the fault lies in the runtime (OwnThreads.h).
    TP_FaultInRuntimeThread
};
enum TestPluginFaultKind {
    TP_AccessViolation = 0,    // a write to address 0
    TP_IntegerDivideByZero,
    TP_IllegalInstruction,     // ud2
    TP_PrivilegedInstruction,  // hlt
    TP_UnmaskedFloatingPoint,  // an x87 division by zero with the exception unmasked
    TP_UncaughtCppException,   // what a plug-in built with the other compiler raises (0xE06D7363)
    // A std::runtime_error thrown with this plug-in's own runtime (GCC, static libstdc++ and
    // libgcc): nothing catches it, so that runtime's std::terminate calls abort.
    TP_GccCppThrow,
    TP_CallsExit,         // exit(3)
    TP_CallsExitProcess,  // ExitProcess(4)
    TP_CallsAbort,        // abort()
    TP_Hangs = 10,        // does not return (sleeps in a loop) until releaseHangs is 1; the run
                          // command's tests name it by its number
    TP_CallsExitProcessByAddress = 11,  // ExitProcess(5), found with GetProcAddress
    // Not a fault: asks a question in a message box without owner (caption "Test plug-in
    // question", Yes and No) and returns once it is answered.
    TP_AsksQuestion = 12,
    TP_StackOverflow = 13  // recurses until the stack runs out
};
// What changeFpuState leaves behind: on the x87 rounding up, 24-bit precision and every
// exception unmasked; in SSE rounding up, flush-to-zero, denormals-are-zero and every exception
// unmasked.
const unsigned short kTestPluginOddControlWord = 0x0840;
const unsigned long kTestPluginOddMxcsr = 0xC040;

struct TestPluginConfig {
    long behaviour;        // TestPluginBehaviour
    long answer;           // ModifySamples answers this when answerOverride is 1, else numsamples
    long answerOverride;
    long configModal;      // 1: Config opens a modal window (class "KelvanTestConfig") until closed
    long headerIsNull;     // 1: winampDSPGetHeader2 answers null
    long moduleIsNull;     // 1: getModule(0) answers null
    // configModal 2: Config shows a message box owned by hwndParent (caption "Test plug-in
    // settings") until closed. With configModal 1 or 2 Config also creates the marker window.
    // Look-ahead: ModifySamples answers 0 for the first zeroAnswerBlocks blocks, then
    // partialAnswer (at most numsamples) for the next partialAnswerBlocks blocks; the block itself
    // is processed as the behaviour says all the same.
    long zeroAnswerBlocks;
    long partialAnswerBlocks;
    long partialAnswer;
    // > 0 (up to kTestPluginMaxDelay): a real delay of the stereo stream after the behaviour,
    // as a plug-in that looks ahead has. delayByZeros 0: the plug-in holds the last delayFrames
    // frames it was given back and gives the rest, oldest first, answering fewer frames than it
    // was given until it holds delayFrames (0 while it has fewer); then the frame count.
    // delayByZeros 1: it answers the frame count from the first block on, delayFrames frames of
    // zeros ahead of the stream, as a plug-in that delays without telling. Not with
    // numberedStream, and the look-ahead answers above do not apply.
    long delayFrames;
    long delayByZeros;
    // > 0: ModifySamples reads this many frames of the block whatever numsamples is, and adds
    // them up in readSum, as plug-ins written for fixed 576-frame blocks do.
    long readFrames;
    // 1: getModule(0) shows a message box without owner, caption "Test plug-in notice", and
    // returns once it is closed; noticeAtInit does the same in Init, owned by hwndParent.
    long noticeAtGetModule;
    long noticeAtInit;

    // The plug-in's own stream, for answers other than the frame count.
    // numberedStream 1: ModifySamples writes the frames it gives (its answer, at most
    // 2 x numsamples; none for a negative answer) as the numbered stream of TestStreamFrame,
    // counting on from the frames given before, and fills the rest of 2 x numsamples frames
    // with the poison frame. The behaviour is not applied then.
    long numberedStream;
    // > 0: after the look-ahead blocks, the answers run through answerCycle[0] to
    // answerCycle[answerCycleLength - 1], over and over, in place of answer.
    long answerCycleLength;
    long answerCycle[kTestPluginAnswerCycle];
    // 1: every ModifySamples first sends IPC_ISPLAYING (104) and then IPC_GETOUTPUTTIME (105,
    // data 0) to hwndParent with SendMessage, from the thread it runs on, as plug-ins that follow
    // the player's state do.
    long askPlaybackFromBlocks;

    // The player's windows and windows of the plug-in's own, as plug-ins written for the player
    // use them (PluginWindows.h, OwnDialogs.h).
    long initAnswer;  // Init answers this when everything else it did worked; nonzero: "cannot run"
    // 1: Init subclasses hwndParent with SetWindowLongA, and the hook calls the procedure that
    // answered directly, not through CallWindowProcA; Quit puts it back. 2: Quit leaves it.
    long subclassParent;
    // Not 0: the hook raises faultKind at the first message of this number after Init returned.
    long hookFaultMessage;
    // 1: a static initialiser finds "Winamp v1.x" with FindWindowA while the library loads and
    // asks that window for the version and the wide ini directory.
    long findPlayerAtLoad;
    // 1: Init asks hwndParent for IPC_GET_EMBEDIF with wParam 0 and calls the function it gets;
    // 2: Init asks with its embedWindowState in wParam and gets the frame. Without a frame Init
    // answers 1, as visual plug-ins do. With one it creates its view inside (a child of class
    // "KelvanTestView" filling the client area), titles the frame "Test plug-in view" and shows
    // it; every ModifySamples invalidates the view. Quit destroys the frame unless
    // embedLeftBehind is 1.
    long embedForm;
    long embedFlags;  // the state's flags
    RECT embedRect;   // the state's rectangle
    long embedLeftBehind;
    // 1: Init starts a thread that opens a modeless dialog owned by hwndParent and makes it the
    // active window; Quit posts it WM_CLOSE and waits up to 2 s for the thread.
    long threadDialog;
    // 1: Init opens a modeless dialog owned by hwndParent on its own thread, the GUI thread;
    // Quit destroys it.
    long guiDialog;
    // 1: Init takes a reference to its own library that it never gives back, as plug-ins that
    // keep themselves loaded do. A call that comes after Quit then reaches the plug-in and is
    // counted in callsAfterQuit, instead of faulting in unloaded code, which the system may
    // swallow unseen when a window procedure faults.
    long keepLoaded;

    // Faults, for the host's guard: the call faultCall (TestPluginFaultCall) raises faultKind
    // (TestPluginFaultKind) on its faultAtCall-th call, counted from 0. ModifySamples first
    // processes the first half of the block as the behaviour says, so that a block that reached
    // the outputs half processed would show. configModal 3 is a modal window like a dialog box
    // (see RunConfigWindow): it disables hwndParent while it runs, and a fault in Config comes
    // from its window procedure, inside Config's modal loop, when the test posts WM_APP to it.
    long faultCall;
    long faultKind;
    long faultAtCall;
    long ownThreadDelayMs;  // TP_FaultInOwnThread
    volatile long releaseHangs;  // 1: a TP_Hangs fault returns
    // 1: every ModifySamples leaves the x87 control word and MXCSR as kTestPluginOddControlWord
    // and kTestPluginOddMxcsr say when it returns.
    long changeFpuState;
    // 1: the first ModifySamples sets MXCSR's flush-to-zero bit, and no later one touches MXCSR,
    // as plug-ins that want denormals flushed in their filters do.
    long flushToZeroAtFirst;
    // 1: Init opens a hidden window of its own class ("KelvanTestLeftover"), owned by
    // hwndParent, that Quit leaves open, as careless plug-ins do.
    long leaveWindowAtQuit;
    // 1: Init sets an unhandled-exception filter of its own (SetUnhandledExceptionFilter) that
    // ends the process, and TP_FaultInOwnThread's thread is created through a CreateThread found
    // with GetProcAddress rather than imported.
    long ownFilter;
    // > 0: every ModifySamples takes this many microseconds (a busy wait), as a plug-in slower
    // than real time does.
    long busyMicroseconds;
};

struct TestPluginCallRecord {
    long call;  // TestPluginCall; getModule keeps its index in numsamples
    void* module;
    short* samples;
    long numsamples, bps, nch, srate;
    DWORD threadId;
    // ModifySamples: what it answered, and with numberedStream the number of the first frame it
    // gave and how many it gave.
    long answer;
    LONGLONG streamFirst;
    long streamGiven;
};

struct TestPluginRecord {
    volatile long callCount;
    TestPluginCallRecord calls[kTestPluginMaxCalls];
    volatile long modifyCount;         // all ModifySamples calls
    volatile long modifyDuringConfig;  // ModifySamples calls while Config was running
    volatile long configRunning;       // 1 while Config is on the stack
    HWND configWindow;                 // the modal window of the running Config, or null
    HWND parentAtInit;                 // hwndParent as Init saw it
    HINSTANCE instanceAtInit;          // hDllInstance as Init saw it
    HINSTANCE ownModule;               // the plug-in's real module handle
    long parentValidAtQuit;            // IsWindow(hwndParent) when Quit ran

    // What TP_NeedsPlayer got at Init. A text counts as readable when it lies in readable memory
    // and ends within kTestPluginPathCapacity characters; the copies hold what was read.
    long playerAsked;
    long playerVersion;                                  // the answer to the version request
    long narrowReadable[TP_PlayerPathCount];
    long wideReadable[TP_PlayerPathCount];
    char narrowPaths[TP_PlayerPathCount][kTestPluginPathCapacity];
    wchar_t widePaths[TP_PlayerPathCount][kTestPluginPathCapacity];
    long switchedOn;        // 1: the answers were usable, the effect is on
    // At Quit: 1 when the ini file pointer that Init got still reads the same text, and 1 when
    // WritePrivateProfileStringA into it succeeded (section "Kelvan test plug-in", key "runs").
    long iniPointerSameAtQuit;
    long settingsWritten;

    // readFrames: the sum of every sample read, and the blocks read that way.
    volatile LONGLONG readSum;
    volatile long readBlocks;

    // The class icon of hwndParent as Config saw it, and the size of its colour image.
    HICON parentIconAtConfig;
    long parentIconWidth, parentIconHeight;
    volatile long configReturns;   // Config calls that have returned
    long configRunningAtQuit;      // configRunning when Quit ran
    // A message-only window (class "KelvanTestMarker") that exists while a modal Config runs and
    // counts the WM_APP messages posted to it: once one is counted, everything posted to the GUI
    // thread before it has been handled.
    HWND markerWindow;
    volatile long markerCount;
    long noticesShown;             // message boxes of noticeAtGetModule and noticeAtInit
    // IsWindowVisible(hwndParent) when the first ModifySamples came: 0 or 1; -1 before it.
    volatile long parentVisibleAtFirstBlock;

    // numberedStream: frames given so far, which is the number of the next one.
    volatile LONGLONG streamFrames;

    // askPlaybackFromBlocks: the answers of block b (counted from 0, the first
    // kTestPluginAnswerBlocks blocks), the blocks that asked and got both answers, those answered
    // other than 1 to IPC_ISPLAYING, and the positions below the one before.
    long playingAnswers[kTestPluginAnswerBlocks];
    long outputTimeAnswers[kTestPluginAnswerBlocks];
    volatile long playbackAsks;
    volatile long notPlayingAnswers;
    volatile long outputTimeBackwards;

    // The player's windows and the plug-in's own. Anything a window procedure of the plug-in
    // receives after Quit has returned is counted in callsAfterQuit: once the library is gone, such
    // a call would crash.
    volatile long quitReturned;
    volatile long callsAfterQuit;
    // subclassParent
    long parentUnicodeAtInit;  // IsWindowUnicode(hwndParent) before subclassing
    long oldProcIsCode;        // what SetWindowLongA answered lies in an executable image
    volatile long hookCalls;   // messages through the hook
    long hookSawTitle;         // the window's title "Kelvan" passed the hook as ANSI text
    long hookOnTopAtQuit;      // Quit found its hook still on top
    // findPlayerAtLoad
    HWND playerAtLoad;          // what FindWindowA answered while the library loaded
    DWORD playerProcess;        // the process of that window
    long playerTopLevel;        // 1: a top-level window, not a message-only one
    long playerVisible;
    long playerVersionAtLoad;   // its answer to IPC_GETVERSION
    long playerIniDirectoryReadable;
    wchar_t playerIniDirectory[kTestPluginPathCapacity];
    long playerAliveAtQuit;     // IsWindow(playerAtLoad) when Quit began
    // embedForm
    HWND embedFrame;          // state.me
    long embedAnswerIsFrame;  // the answer was the window that state.me holds
    HWND embedView;
    volatile long embedPaints;
    long embedFrameAliveAtQuit;
    // threadDialog and guiDialog: the dialogs, the dialog thread, and what Quit found. A WM_APP
    // posted to a dialog makes it the active window with the focus on its first button.
    HWND threadDialogWindow;
    DWORD dialogThreadId;
    long dialogActiveAtQuit;  // the thread's dialog was the foreground window when Quit began
    long dialogThreadJoined;  // the thread ended within Quit's 2 s
    long dialogJoinMs;        // how long Quit waited for it
    HWND guiDialogWindow;
    volatile long guiDialogCommand;  // the last WM_COMMAND id the GUI-thread dialog got

    // The host's guard. Faults raised; how the library was unloaded (1: FreeLibrary, 2: at the
    // process's end, 0: not yet); ModifySamples calls that found the x87 control word or MXCSR
    // still as changeFpuState had left them, which the host should have restored.
    volatile long faultsRaised;
    // TP_FaultInOwnThread: the thread's id and handle (kept open, valid in the plug-in's
    // process), and 1 once it is about to raise its fault.
    DWORD ownThreadId;
    HANDLE ownThread;
    volatile long ownThreadFaulting;
    volatile long hangsEntered;  // TP_Hangs faults begun
    volatile long detachReason;
    // changeFpuState: ModifySamples calls after the first that did not find the x87 control word
    // and MXCSR as the call before had left them (the plug-in's state is its own).
    volatile long fpuStateLost;
    // TP_FaultInWindowTimer, TP_FaultInTimerProc: the clock window, its ticks and the timer
    // procedure's calls so far; leaveWindowAtQuit: 1 once the left window got WM_DESTROY.
    HWND clockWindow;
    volatile long clockTicks;
    volatile long timerProcCalls;
    HWND leftWindow;
    volatile long pluginFilterCalls;  // ownFilter: calls of its filter
    volatile long leftWindowDestroyed;
    // flushToZeroAtFirst: MXCSR as the tenth ModifySamples found it, and the calls after the first
    // that found flush-to-zero set.
    unsigned long mxcsrAtTenth;
    volatile long flushToZeroFound;
};

struct TestPluginShared {
    TestPluginConfig config;
    TestPluginRecord record;
};

// Identity, answers the frame count, Config returns at once (configModal 0).
void TestPluginDefaults(TestPluginConfig* config);

// Frame number of the numbered stream as its two samples: left the lower 16 bits of the
// number, right 0x4000 plus bits 16 to 29. No stream frame is silence or the poison frame.
void TestStreamFrame(LONGLONG number, short* frame);
// The number of the frame (left, right) in that stream, or -1 when it is none of its frames.
LONGLONG TestStreamFrameNumber(short left, short right);
// What the numbered stream writes behind the frames it gives: no frame of the stream.
const short kTestPoisonLeft = 0x0bad;
const short kTestPoisonRight = 0x2bad;
