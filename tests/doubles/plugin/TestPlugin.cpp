// The test Winamp DSP plug-in: one module whose behaviour the test chooses (identity, channel
// swap, inversion, another answer than the frame count), recording every call it receives. It
// can also do what real plug-ins do to their host: ask the player for its version and ini file,
// answer less than the frame count while it looks ahead (or really delay its stream, holding
// frames back or putting zeros ahead), give more or fewer frames than it got
// as a numbered stream that the test can follow frame by frame, read a fixed 576 frames, show
// message boxes from getModule, Init and Config, ask the player's play state from inside every
// block, use the player's windows (PluginWindows.h), open dialogs of its own (OwnDialogs.h) and
// refuse to start. For the host's guard it faults in the call the test names, leaves the
// floating-point state changed, or takes longer than real time.

#include <windows.h>

#include "ConfigWindow.h"
#include "CrashingWindows.h"
#include "DelayLine.h"
#include "OwnThreads.h"
#include "Faults.h"
#include "OwnDialogs.h"
#include "PlayerAnswers.h"
#include "PluginShared.h"
#include "PluginWindows.h"
#include "winamp/WinampDsp.h"

namespace {

HINSTANCE ownModule = nullptr;
// Set by Init for TP_NeedsPlayer when the player's answers were usable.
volatile long switchedOn = 0;

// The stream's delay (TestPluginConfig::delayFrames), started by Init.
DelayLine delayLine;

// Calls of each TestPluginFaultCall so far, for faultAtCall; ModifySamples and Config count on
// their own threads.
long callsSoFar[TP_FaultInQuit + 1];

// Faults here when the test asked for a fault in this call, at this call.
void MaybeFault(TestPluginFaultCall call) {
    const TestPluginConfig& config = PluginShared().config;
    long index = callsSoFar[call]++;
    if (config.faultCall == call && config.faultAtCall == index) {
        InterlockedIncrement(&PluginShared().record.faultsRaised);
        RaiseFault(config.faultKind);
    }
}

void BusyWait(long microseconds) {
    LARGE_INTEGER frequency, start, now;
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&start);
    const LONGLONG ticks = frequency.QuadPart * microseconds / 1000000;
    do {
        QueryPerformanceCounter(&now);
    } while (now.QuadPart - start.QuadPart < ticks);
}

void ShowNotice(HWND owner) {
    InterlockedIncrement(&PluginShared().record.noticesShown);
    MessageBoxW(owner, L"The test plug-in has something to say before it starts.",
                L"Test plug-in notice", MB_OK | MB_ICONINFORMATION);
}

// The parent's class icon, read here because another process cannot read it under every system.
void RecordParentIcon(HWND parent) {
    TestPluginRecord& record = PluginShared().record;
    HICON icon = reinterpret_cast<HICON>(GetClassLongPtrW(parent, GCL_HICON));
    record.parentIconAtConfig = icon;
    record.parentIconWidth = 0;
    record.parentIconHeight = 0;
    ICONINFO info = {};
    if (icon != nullptr && GetIconInfo(icon, &info)) {
        BITMAP image = {};
        HBITMAP sized = info.hbmColor != nullptr ? info.hbmColor : info.hbmMask;
        if (GetObjectW(sized, sizeof(image), &image) != 0) {
            record.parentIconWidth = image.bmWidth;
            // A monochrome icon keeps its image and its mask one above the other.
            record.parentIconHeight = info.hbmColor != nullptr ? image.bmHeight
                                                               : image.bmHeight / 2;
        }
        if (info.hbmColor != nullptr) {
            DeleteObject(info.hbmColor);
        }
        if (info.hbmMask != nullptr) {
            DeleteObject(info.hbmMask);
        }
    }
}

void __cdecl Config(winampDSPModule* module) {
    RecordPluginCall(TP_Config, module);
    TestPluginShared& shared = PluginShared();
    const long modal = shared.config.configModal;
    if (modal != 3) {
        MaybeFault(TP_FaultInConfig);
    }
    RecordParentIcon(module->hwndParent);
    InterlockedExchange(&shared.record.configRunning, 1);
    if (modal >= 1 && modal <= 3) {
        CreateMarkerWindow(ownModule);
    }
    if (modal == 1 || modal == 3) {
        RunConfigWindow(ownModule, module->hwndParent, modal == 3);
    } else if (shared.config.configModal == 2) {
        MessageBoxW(module->hwndParent, L"The test plug-in has no settings.",
                    L"Test plug-in settings", MB_OK);
    }
    DestroyMarkerWindow();
    InterlockedExchange(&shared.record.configRunning, 0);
    InterlockedIncrement(&shared.record.configReturns);
}

// The thread of TP_FaultInOwnThread: started by Init, as plug-ins start threads of their own.
DWORD WINAPI FaultingThread(void*) {
    const TestPluginConfig& config = PluginShared().config;
    Sleep(static_cast<DWORD>(config.ownThreadDelayMs));
    TestPluginRecord& record = PluginShared().record;
    InterlockedExchange(&record.ownThreadFaulting, 1);
    InterlockedIncrement(&record.faultsRaised);
    RaiseFault(config.faultKind);
    return 0;
}

int __cdecl Init(winampDSPModule* module) {
    RecordPluginCall(TP_Init, module);
    MaybeFault(TP_FaultInInit);
    delayLine.Start(PluginShared().config.delayFrames, PluginShared().config.delayByZeros != 0);
    TestPluginShared& shared = PluginShared();
    TestPluginRecord& record = shared.record;
    record.parentAtInit = module->hwndParent;
    record.instanceAtInit = module->hDllInstance;
    if (shared.config.noticeAtInit) {
        ShowNotice(module->hwndParent);
    }
    switchedOn = 0;
    if (shared.config.behaviour == TP_NeedsPlayer && AskPlayer(module->hwndParent)) {
        switchedOn = 1;
    }
    record.switchedOn = switchedOn;
    if (shared.config.keepLoaded) {
        wchar_t path[MAX_PATH] = {};
        GetModuleFileNameW(ownModule, path, MAX_PATH);
        LoadLibraryW(path);
    }
    if (shared.config.faultCall == TP_FaultInOwnThread && !shared.config.ownFilter) {
        record.ownThread = CreateThread(nullptr, 0, FaultingThread, nullptr, 0, &record.ownThreadId);
    }
    if (!OpenPluginWindows(module)) {
        return 1;
    }
    OpenOwnDialogs(module);
    OpenCrashingWindows(module);
    StartOwnThreads();
    PluginWindowsInitReturned();
    return shared.config.initAnswer;
}

void SwapChannels(short* samples, int frames) {
    for (int i = 0; i < frames; ++i) {
        short left = samples[2 * i];
        samples[2 * i] = samples[2 * i + 1];
        samples[2 * i + 1] = left;
    }
}

void Invert(short* samples, int count) {
    for (int i = 0; i < count; ++i) {
        samples[i] = samples[i] == -32768 ? -32768 : static_cast<short>(-samples[i]);
    }
}

void ApplyBehaviour(long behaviour, short* samples, int numsamples, int nch) {
    if (behaviour == TP_SwapChannels && nch == 2) {
        SwapChannels(samples, numsamples);
    } else if ((behaviour == TP_Invert || (behaviour == TP_NeedsPlayer && switchedOn)) &&
               nch > 0) {
        Invert(samples, numsamples * nch);
    }
}

// Reads whole frames past the given ones, as a plug-in that assumes 576-frame blocks does; the
// sum goes into the record, so that the reads really happen.
void ReadFixedFrames(const short* samples, long frames, int nch) {
    TestPluginRecord& record = PluginShared().record;
    LONGLONG sum = 0;
    for (long i = 0; i < frames * nch; ++i) {
        sum += samples[i];
    }
    record.readSum += sum;
    InterlockedIncrement(&record.readBlocks);
}

// Asks the player's play state and position from inside the block, as plug-ins that follow the
// player do; the host has to answer from its window's thread while this one waits.
void AskPlayback(HWND parent, long block) {
    TestPluginRecord& record = PluginShared().record;
    long playing = static_cast<long>(SendMessageW(parent, WM_USER, 0, 104));
    long position = static_cast<long>(SendMessageW(parent, WM_USER, 0, 105));
    if (block < kTestPluginAnswerBlocks) {
        record.playingAnswers[block] = playing;
        record.outputTimeAnswers[block] = position;
    }
    if (playing != 1) {
        InterlockedIncrement(&record.notPlayingAnswers);
    }
    static long lastPosition = 0;
    if (block > 0 && position < lastPosition) {
        InterlockedIncrement(&record.outputTimeBackwards);
    }
    lastPosition = position;
    InterlockedIncrement(&record.playbackAsks);
}

// What the plug-in answers for block number block, counted from 0.
int Answer(const TestPluginConfig& config, long block, int numsamples) {
    if (block < config.zeroAnswerBlocks) {
        return 0;
    }
    if (block < config.zeroAnswerBlocks + config.partialAnswerBlocks) {
        return config.partialAnswer < numsamples ? config.partialAnswer : numsamples;
    }
    if (config.answerCycleLength > 0 && config.answerCycleLength <= kTestPluginAnswerCycle) {
        long lead = config.zeroAnswerBlocks + config.partialAnswerBlocks;
        return config.answerCycle[(block - lead) % config.answerCycleLength];
    }
    return config.answerOverride ? config.answer : numsamples;
}

// Writes the frames that the answer gives as the next frames of the numbered stream, and the
// poison frame behind them up to twice numsamples, so that a host taking more than the answer
// gives takes frames that are none of the stream's. Answers how many it gave.
long WriteNumberedStream(short* samples, int numsamples, int answer) {
    TestPluginRecord& record = PluginShared().record;
    const long most = 2 * numsamples;
    const long given = answer < 0 ? 0 : (answer > most ? most : answer);
    LONGLONG number = record.streamFrames;
    for (long i = 0; i < given; ++i) {
        TestStreamFrame(number + i, samples + 2 * i);
    }
    for (long i = given; i < most; ++i) {
        samples[2 * i] = kTestPoisonLeft;
        samples[2 * i + 1] = kTestPoisonRight;
    }
    record.streamFrames = number + given;
    return given;
}

int __cdecl ModifySamples(winampDSPModule* module, short* samples, int numsamples, int bps,
                          int nch, int srate) {
    TestPluginCallRecord* call =
        RecordPluginCall(TP_ModifySamples, module, samples, numsamples, bps, nch, srate);
    TestPluginShared& shared = PluginShared();
    const TestPluginConfig& config = shared.config;
    long block = InterlockedIncrement(&shared.record.modifyCount) - 1;
    if (config.changeFpuState && block > 0 && !FpuStateIsOdd()) {
        InterlockedIncrement(&shared.record.fpuStateLost);
    }
    if (config.flushToZeroAtFirst) {
        FlushToZeroAtFirstBlock(block, &shared.record);
    }
    if (block == 0) {
        shared.record.parentVisibleAtFirstBlock = IsWindowVisible(module->hwndParent) ? 1 : 0;
    }
    if (shared.record.configRunning) {
        InterlockedIncrement(&shared.record.modifyDuringConfig);
    }
    if (config.askPlaybackFromBlocks) {
        AskPlayback(module->hwndParent, block);
    }
    DrawPluginView();
    if (config.busyMicroseconds > 0) {
        BusyWait(config.busyMicroseconds);
    }
    const bool usable = bps == 16 && samples != nullptr && numsamples > 0;
    if (usable && config.readFrames > 0 && nch > 0) {
        ReadFixedFrames(samples, config.readFrames, nch);
    }
    if (usable && !config.numberedStream) {
        if (config.faultCall == TP_FaultInModifySamples) {
            const int half = numsamples / 2;
            ApplyBehaviour(config.behaviour, samples, half, nch);
            MaybeFault(TP_FaultInModifySamples);
            ApplyBehaviour(config.behaviour, samples + half * nch, numsamples - half, nch);
        } else {
            ApplyBehaviour(config.behaviour, samples, numsamples, nch);
        }
    }
    const int answer = usable && nch == 2 && !config.numberedStream && delayLine.Active()
                           ? delayLine.Process(samples, numsamples)
                           : Answer(config, block, numsamples);
    LONGLONG first = shared.record.streamFrames;
    long given = 0;
    if (config.numberedStream && bps == 16 && nch == 2 && samples != nullptr && numsamples > 0) {
        given = WriteNumberedStream(samples, numsamples, answer);
    }
    if (call != nullptr) {
        call->answer = answer;
        call->streamFirst = first;
        call->streamGiven = given;
    }
    if (config.changeFpuState) {
        LeaveOddFpuState();
    }
    return answer;
}

void __cdecl Quit(winampDSPModule* module) {
    RecordPluginCall(TP_Quit, module);
    MaybeFault(TP_FaultInQuit);
    TestPluginRecord& record = PluginShared().record;
    record.parentValidAtQuit = IsWindow(module->hwndParent) ? 1 : 0;
    record.configRunningAtQuit = record.configRunning;
    if (switchedOn) {
        WriteSettings();
    }
    switchedOn = 0;
    CloseOwnDialogs();
    ClosePluginWindows(module);
    record.quitReturned = 1;
}

char moduleDescription[] = "Kelvan test effect";
char headerDescription[] = "Kelvan test DSP plug-in";

winampDSPModule module = {moduleDescription, nullptr, nullptr, Config, Init, ModifySamples,
                          Quit, nullptr};

winampDSPModule* __cdecl GetModule(int index) {
    RecordPluginCall(TP_getModule, nullptr, nullptr, index);
    MaybeFault(TP_FaultInGetModule);
    if (index == 0 && PluginShared().config.noticeAtGetModule) {
        ShowNotice(nullptr);
    }
    if (index != 0 || PluginShared().config.moduleIsNull) {
        return nullptr;
    }
    return &module;
}

winampDSPHeader header = {DSP_HDRVER, headerDescription, GetModule};

}  // namespace

extern "C" __declspec(dllexport) winampDSPHeader* __cdecl winampDSPGetHeader2() {
    OpenPluginShared(ownModule);
    // A host calls this first; a library left loaded by an earlier host counts afresh.
    for (long& calls : callsSoFar) {
        calls = 0;
    }
    MaybeFault(TP_FaultInGetHeader);
    return PluginShared().config.headerIsNull ? nullptr : &header;
}

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, void* reserved) {
    if (reason == DLL_PROCESS_ATTACH) {
        ownModule = instance;
        DisableThreadLibraryCalls(instance);
    }
    // Without a reserved pointer the library is being unloaded by FreeLibrary; with one, the
    // process is ending.
    if (reason == DLL_PROCESS_DETACH && PluginSharedIsOpen()) {
        PluginShared().record.detachReason = reserved == nullptr ? 1 : 2;
    }
    return TRUE;
}
