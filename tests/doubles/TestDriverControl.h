#pragma once
// What a test and the test ASIO driver share. The test creates a named file mapping holding one
// TestDriverShared, writes the config, and names the mapping in the environment variable
// KELVAN_TEST_DRIVER (inherited by a child process such as Kelvan.exe). The driver opens the
// mapping when an instance is created and records there everything it sees. Without the variable
// the driver runs with TestDriverDefaults() and records into memory of its own.

#include <windows.h>

#include "asio/AsioTypes.h"

const wchar_t* const kTestDriverMappingVariable = L"KELVAN_TEST_DRIVER";
// {6F1C2E10-5B7A-4C3D-9E21-7A0B4D5C6E01}
const CLSID kTestDriverClassId = {
    0x6f1c2e10, 0x5b7a, 0x4c3d, {0x9e, 0x21, 0x7a, 0x0b, 0x4d, 0x5c, 0x6e, 0x01}};

const int kTestMaxChannels = 64;         // per direction
const int kTestMaxFrames = 4096;         // largest buffer size the driver accepts
const int kTestSignalFrames = 8192;      // input signal length per channel; repeats
const int kTestRecordedBlocks = 32;      // blocks whose outputs are kept whole
const int kTestRecordedOutputs = 4;      // output channels kept whole for those blocks
const int kTestMaxCalls = 8192;          // call log entries; later calls are counted only
const int kTestMaxBlockRecords = 65536;  // per-block records; later blocks are counted only

enum TestDriverCall {
    TD_QueryInterface, TD_AddRef, TD_Release, TD_init, TD_getDriverName, TD_getDriverVersion,
    TD_getErrorMessage, TD_start, TD_stop, TD_getChannels, TD_getLatencies, TD_getBufferSize,
    TD_canSampleRate, TD_getSampleRate, TD_setSampleRate, TD_getClockSources, TD_setClockSource,
    TD_getSamplePosition, TD_getChannelInfo, TD_createBuffers, TD_disposeBuffers, TD_controlPanel,
    TD_future, TD_outputReady,
    TD_instanceCreated, TD_instanceDestroyed
};

// A resetSelector of its own: the driver calls the host's sampleRateDidChange with the rate it
// now runs at instead of sending a message, as drivers do when their clock changes rate.
const long kTestSampleRateDidChange = -1000;

enum TestDriverPacing {
    TD_RealTime = 0,  // one block per block period at sampleRate
    TD_AsFastAsPossible = 1
};

struct TestDriverConfig {
    long inputChannels;
    long outputChannels;
    long minSize, maxSize, preferredSize, granularity;
    long inputLatency, outputLatency;
    // The one rate the driver runs at: what getSampleRate reports, the only rate canSampleRate and
    // setSampleRate accept, and the rate of the real-time pacing.
    double sampleRate;
    ASIOSampleType inputTypes[kTestMaxChannels];     // per channel, as getChannelInfo reports
    ASIOSampleType outputTypes[kTestMaxChannels];
    ASIOBool initSucceeds;
    char initErrorMessage[124];
    long channelInfoFailsFrom;      // getChannelInfo fails from the k-th call on (0-based); -1 never
    ASIOError createBuffersResult;  // anything but ASE_OK makes createBuffers fail with it
    ASIOError outputReadyResult;    // ASE_OK: supported; ASE_NotPresent: not supported
    ASIOError samplePositionResult; // what getSamplePosition answers
    long useTimeInfo;               // 1: calls bufferSwitchTimeInfo; 0: bufferSwitch
    long firstBlockInsideStart;     // 1: the first block runs inside start(), on its caller's thread
    long blockCount;                // blocks delivered after start; 0: until stop
    long pacing;                    // TestDriverPacing
    long sendMessages;              // 1: before the first block (once, not after a reset), asks
                                    // kAsioSupportsTimeInfo, then sends kAsioResetRequest and
                                    // kAsioBufferSizeChange
    // Raw sample bytes per input channel, in that channel's own type, kTestSignalFrames samples;
    // block b (counted from start), frame i reads sample (b * bufferSize + i) % kTestSignalFrames,
    // where bufferSize is the size given to createBuffers (normally preferredSize).
    unsigned char inputSignal[kTestMaxChannels][kTestSignalFrames * 8];
    long ignoreStop;  // 1: a faulty driver whose stop() answers ASE_OK but streaming goes on
                      // (disposeBuffers still ends it); shows that blocksAfterStop sees it
    // 1: stop() returns only once a block has begun after it was called, and so while that block
    // runs, as with a driver whose stop lands mid-block (at most 1 s; at once when the stream has
    // ended or a block calls it)
    long stopDuringBlock;

    // Requests to be set up again, as a driver sends them when its settings change while it
    // streams. resetAtBlock > 0: once that many blocks have been delivered in all (over every
    // start; a test may raise it while the driver streams, to ask again), the driver sends
    // resetSelector (kAsioResetRequest, or kAsioBufferSizeChange with the new size in value)
    // resetRepeats times in a row (at least once), and from the first of them on reports
    // sizeAfterReset as its preferred size when that is above 0. resetFromOwnThread 0: the
    // streaming thread sends them between two blocks and then delivers no block until it is
    // stopped, as drivers that wait for the host do; 1: a thread of the driver's own sends them
    // while blocks keep flowing. A host that answers 0 to kAsioBufferSizeChange gets a
    // kAsioResetRequest after it.
    volatile long resetAtBlock;
    long resetSelector;
    long resetRepeats;
    long resetFromOwnThread;
    long sizeAfterReset;
    // 1: from the first request on, every channel reports typeAfterReset (the input signal's
    // bytes are then read as that type).
    long retypeAtReset;
    ASIOSampleType typeAfterReset;
    // createBuffersResult applies to the createBuffers calls from this one on (0-based): 0 makes
    // every call fail, 1 lets the first succeed and a reset's fail.
    long createBuffersFailsFrom;
    ASIOError startResult;  // anything but ASE_OK makes start fail with it
    // Drivers that misreport their rate: setSampleRate answers ASE_OK to any rate but the driver
    // stays at its own (acceptsAnyRate 1), and getSampleRate answers getSampleRateResult (when
    // that is not ASE_OK it leaves the rate untouched).
    long acceptsAnyRate;
    ASIOError getSampleRateResult;
    // > 0: from the first request of resetAtBlock on, the driver runs at this rate in place of
    // sampleRate (with resetSelector kTestSampleRateDidChange, the rate it announces).
    double rateAfterReset;
    // A driver stuck inside the system, as seen with a WASAPI-based one: the call named here
    // (TD_init, TD_stop, TD_disposeBuffers or TD_Release; any other: none) does not return until
    // the test sets releaseStuckCall to 1.
    long stuckCall;
    volatile long releaseStuckCall;

    // 1: a driver that takes the thread creating it for its own (DriverWindow.h): init makes a
    // hidden window with a timer, the stream thread sends to that window every 8 blocks, the
    // release destroys both, and every call but the block path's (outputReady, getSamplePosition)
    // is checked to come from the creating thread with COM initialised as an apartment there.
    long threadAffine;
    // > 0: a driver with a bug of its own: once that many blocks have been delivered, its stream
    // thread writes to address 0, outside any call into the host.
    long crashAtBlock;
    // > 0: a driver that is slow, not stuck: stop, disposeBuffers and Release each take this many
    // milliseconds before they do their work.
    long slowTeardownMilliseconds;
};

struct TestDriverCallRecord {
    long call;       // TestDriverCall
    // The call's scalar arguments, as far as it has any (rates in whole hertz). For outputReady, args[0] is the mask of
    // the output channels (0 to 31) that the host had written in the block then running, or -1
    // when it came outside a block.
    long args[4];
    DWORD threadId;
    long blocksBefore;  // blocks completed when the call came
};

struct TestDriverBlockRecord {
    long bufferIndex;
    DWORD threadId;
    double microseconds;      // time spent in the host's callback
    unsigned long outputHash[2];  // FNV-1a of output 0 and 1 after the callback (bytes of the block)
    unsigned long long writtenOutputs;  // bit c: output channel c was changed by the host
    long afterStopReturned;   // 1: this block began after stop() had returned
    // The block's frames (the size given to createBuffers) and its number since start, by which
    // its input signal is read.
    long frames;
    long numberSinceStart;
};

struct TestDriverRecord {
    volatile long callCount;  // all calls, also those past kTestMaxCalls
    TestDriverCallRecord calls[kTestMaxCalls];
    volatile long blockCount;  // blocks whose callback has returned
    TestDriverBlockRecord blocks[kTestMaxBlockRecords];
    volatile long blocksAfterStop;   // block callbacks begun after stop() returned
    volatile long guardViolations;   // bytes written outside a buffer by the host
    volatile long liveInstances;     // created minus destroyed
    volatile long releaseCalls;
    long createdBufferCount;         // numChannels given to createBuffers
    long createdBufferSize;
    ASIOBufferInfo createdInfos[2 * kTestMaxChannels];
    ASIOCallbacks callbacks;         // as the host handed them to createBuffers
    long messageAnswers[4];          // host's answers to the messages of sendMessages, in order:
                                     // kAsioSupportsTimeInfo, kAsioResetRequest,
                                     // kAsioBufferSizeChange (value: the buffer size), and
                                     // kAsioSelectorSupported asked about kAsioResetRequest
    double setSampleRateValue;
    // Output channels 0 to 3 of the first kTestRecordedBlocks blocks, in each channel's own type.
    unsigned char outputs[kTestRecordedBlocks][kTestRecordedOutputs][kTestMaxFrames * 8];

    // The requests of resetAtBlock: how many went out, the host's answer to the last one, and
    // the time from the first request of a round to the beginning of the first block after the
    // host started again, in microseconds (0 before any; requestTicks is that first request's
    // performance counter while a round waits for its block).
    volatile long resetRequestsSent;
    volatile long lastResetAnswer;
    volatile long resetRounds;  // rounds followed by a block
    double resetToBlockMicroseconds;
    LONGLONG resetRequestTicks;
    volatile long stuckCallEntered;  // 1 once the stuck call has begun

    // threadAffine: calls on another thread than the creating one or without COM as an
    // apartment there (and window messages on another thread); the window's thread; 1 once init
    // made the window and its timer; 1 when the release destroyed both (DestroyWindow and
    // KillTimer succeeded); the timer's ticks and the stream thread's sends, answered or not
    // (within 2 s, while no stop was asked).
    volatile long affinityViolations;
    DWORD windowThread;
    long windowCreated;
    long windowDestroyed;
    volatile long timerTicks;
    volatile long windowSendsAnswered;
    volatile long windowSendsUnanswered;
};

struct TestDriverShared {
    TestDriverConfig config;
    TestDriverRecord record;
};

// Two inputs, two outputs, 512 frames (min 16, max 2048, granularity -1), 44100 Hz only,
// Int32LSB everywhere,
// init succeeds, outputReady supported, bufferSwitchTimeInfo, real-time pacing, until stop;
// the input signal is a ramp on input 0 and its negation on input 1 (Int32LSB).
void TestDriverDefaults(TestDriverConfig* config);

// Bytes per sample of an ASIO sample type (DSD types: 1).
int TestSampleBytes(ASIOSampleType type);

// The hash of outputHash: FNV-1a over count bytes.
unsigned long TestOutputHash(const void* bytes, long count);
