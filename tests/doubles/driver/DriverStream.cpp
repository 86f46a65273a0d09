/*
 * Plays the streaming side of an audio driver: it allocates the double buffers, calls the host's
 * buffer switch from a thread of its own and records what the host did with each block. Create
 * comes first, then Start, whose thread loops through BeginBlock and RunBlock until a stop is
 * requested; Dispose or Shutdown halts, joins and only then frees. The lock guards the stop flags
 * and the wake event cuts waits short. On the way the configuration can ask for faults and for
 * reset requests, whose new size, type or rate outlive the buffers and show at the next Create.
 */
#include "DriverStream.h"

#include <cstring>

namespace {

// Each half lies between two guards of this length, and the host gets the address just behind the
// first.
const long kGuardBytes = 64;
const unsigned char kGuardByte = 0xA5;
// A pattern no host writes by accident: silence, a ramp or a copy of the input all differ from it.
const unsigned char kSentinel[4] = {0x7B, 0x3D, 0xC1, 0x96};

LONGLONG Now() {
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    return now.QuadPart;
}

}  // namespace

// The wake event is manual-reset: once set it stays set, so a wait that starts after the stop
// still ends at once. Start resets it.
DriverStream::DriverStream(DriverShared& shared)
    : shared(shared), bufferSize(0), callbacks(nullptr), thread(nullptr), threadId(0),
      runningHalf(-1),
      wake(CreateEventW(nullptr, TRUE, FALSE, nullptr)), stopRequested(false),
      stopReturned(false), blocksDelivered(0), blocksBegun(0), createCalls(0), preferredOverride(0),
      retyped(0), rateOverride(0), resetServedAt(0), resetThread(nullptr), messagesSent(false),
      window(nullptr) {
    InitializeCriticalSection(&lock);
    QueryPerformanceFrequency(&frequency);
    startTime.QuadPart = 0;
}

DriverStream::~DriverStream() {
    // The threads use the event and the lock, so they must have ended before either is destroyed.
    Shutdown();
    CloseHandle(wake);
    DeleteCriticalSection(&lock);
}

// Checks every argument before it allocates, so a refused call leaves no buffers behind and infos
// untouched.
ASIOError DriverStream::Create(ASIOBufferInfo* infos, long count, long size,
                               ASIOCallbacks* hostCallbacks) {
    const TestDriverConfig& config = shared.config();
    // Refused calls count too. With createBuffersFailsFrom 1, call 0 gets past this check and call
    // 1 onwards returns the configured error.
    const long call = createCalls++;
    if (config.createBuffersResult != ASE_OK && call >= config.createBuffersFailsFrom) {
        return config.createBuffersResult;
    }
    if (HasBuffers() || infos == nullptr || hostCallbacks == nullptr || count <= 0 ||
        count > 2 * kTestMaxChannels || size <= 0 || size > kTestMaxFrames) {
        return ASE_InvalidMode;
    }
    for (long i = 0; i < count; ++i) {
        long available = infos[i].isInput ? config.inputChannels : config.outputChannels;
        if (infos[i].channelNum < 0 || infos[i].channelNum >= available ||
            infos[i].channelNum >= kTestMaxChannels) {
            return ASE_InvalidParameter;
        }
    }
    bufferSize = size;
    // Only the pointer is kept, so the host's structure must stay valid until FreeBuffers; the
    // record gets a copy.
    callbacks = hostCallbacks;
    for (long i = 0; i < count; ++i) {
        Buffer buffer;
        buffer.isInput = infos[i].isInput;
        buffer.channel = infos[i].channelNum;
        // The size is fixed here because a reset may change ChannelType while these buffers are
        // still streaming; later loops must use sampleBytes and not ask for the type again.
        buffer.sampleBytes = TestSampleBytes(ChannelType(buffer.isInput, buffer.channel));
        long dataBytes = size * buffer.sampleBytes;
        for (int half = 0; half < 2; ++half) {
            // For 512 frames of 4 bytes this is 2048 + 128 = 2176 bytes: guard at 0, data at 64,
            // second guard at 2112.
            buffer.halves[half] = new unsigned char[dataBytes + 2 * kGuardBytes];
            std::memset(buffer.halves[half], kGuardByte, kGuardBytes);
            std::memset(buffer.halves[half] + kGuardBytes, 0, dataBytes);
            std::memset(buffer.halves[half] + kGuardBytes + dataBytes, kGuardByte, kGuardBytes);
            infos[i].buffers[half] = buffer.halves[half] + kGuardBytes;
        }
        buffers.push_back(buffer);
    }
    TestDriverRecord& record = shared.record();
    record.createdBufferCount = count;
    record.createdBufferSize = size;
    std::memcpy(record.createdInfos, infos, count * sizeof(ASIOBufferInfo));
    record.callbacks = *hostCallbacks;
    return ASE_OK;
}

ASIOError DriverStream::Dispose() {
    // On the streaming thread, inside a callback, the join would be a wait for itself, so the call
    // is refused.
    if (!HasBuffers() || GetCurrentThreadId() == threadId) {
        return ASE_InvalidMode;
    }
    Halt();
    JoinThread();
    FreeBuffers();
    return ASE_OK;
}

ASIOError DriverStream::Start() {
    if (!HasBuffers()) {
        return ASE_InvalidMode;
    }
    // The handle is kept when the thread ends by itself after blockCount blocks, so such a stream
    // also counts as running until it is stopped.
    if (thread != nullptr && !stopRequested) {
        return ASE_OK;  // already streaming
    }
    // The old thread must be gone before stopRequested is cleared; otherwise it could miss the
    // stop and run beside the new one.
    JoinThread();
    stopRequested = false;
    stopReturned = false;
    blocksDelivered = 0;
    ResetEvent(wake);
    // Time zero for the pacing: block 0 is due now, also when it is delivered inside Start.
    QueryPerformanceCounter(&startTime);
    if (shared.config().firstBlockInsideStart) {
        // Some drivers deliver the first block on the thread that calls start, before it returns.
        SendMessages();
        long afterStop = 0;
        if (BeginBlock(&afterStop)) {
            // Raises blocksDelivered to 1, which makes the thread go on with block 1 and skip
            // SendMessages.
            RunBlock(0, afterStop);
        }
    }
    thread = CreateThread(nullptr, 0, ThreadMain, this, 0, &threadId);
    return thread != nullptr ? ASE_OK : ASE_HWMalfunction;
}

// Does not wait for the thread: a block that began before the lock was taken may still be running
// when this returns.
ASIOError DriverStream::Stop() {
    if (shared.config().stopDuringBlock) {
        WaitForBlockToBegin();
    }
    EnterCriticalSection(&lock);
    // With ignoreStop the thread is not told, but stopReturned is set all the same, which is how
    // BeginBlock recognises the blocks that follow.
    if (!shared.config().ignoreStop) {
        stopRequested = true;
        SetEvent(wake);
    }
    stopReturned = true;
    LeaveCriticalSection(&lock);
    return ASE_OK;
}

void DriverStream::Shutdown() {
    Halt();
    JoinThread();
    FreeBuffers();
}

// Ends the stream even with ignoreStop, which only Stop obeys; without that, the join that follows
// might never return.
void DriverStream::Halt() {
    EnterCriticalSection(&lock);
    stopRequested = true;
    SetEvent(wake);
    LeaveCriticalSection(&lock);
}

bool DriverStream::HasBuffer(ASIOBool isInput, long channel) const {
    for (const Buffer& buffer : buffers) {
        // Compared as truth values, since any nonzero isInput means an input.
        if ((buffer.isInput != 0) == (isInput != 0) && buffer.channel == channel) {
            return true;
        }
    }
    return false;
}

DWORD WINAPI DriverStream::ThreadMain(void* stream) {
    static_cast<DriverStream*>(stream)->Run();
    return 0;
}

void DriverStream::Run() {
    const TestDriverConfig& config = shared.config();
    // 0 normally, 1 when Start has already delivered the first block.
    long blockNumber = blocksDelivered;
    if (blockNumber == 0) {
        SendMessages();
    }
    for (;; ++blockNumber) {
        // A blockCount of 0 or less streams until stopped.
        if (config.blockCount > 0 && blockNumber >= config.blockCount) {
            return;
        }
        if (ResetDue()) {
            // Two kinds of driver: one sends the requests from the streaming thread and delivers
            // no more blocks, the other sends them from a second thread while blocks go on.
            if (!config.resetFromOwnThread) {
                SendResetRequests();
                WaitForStop();
                return;
            }
            // Waits for the previous round, so that one reset thread runs at a time and its handle
            // is closed before it is overwritten.
            if (resetThread != nullptr) {
                WaitForSingleObject(resetThread, INFINITE);
                CloseHandle(resetThread);
            }
            resetThread = CreateThread(nullptr, 0, ResetThreadMain, this, 0, nullptr);
        }
        if (config.pacing == TD_RealTime) {
            WaitUntilDue(blockNumber);
        }
        long afterStop = 0;
        if (!BeginBlock(&afterStop)) {
            return;
        }
        RunBlock(blockNumber, afterStop);
        // True for blocks 4, 12, 20 and so on. The stop flag goes along by address, so its current
        // value can be read during the call.
        if (window != nullptr && blockNumber % 8 == 4) {
            window->SendFromStream(&stopRequested);
        }
        // blocksBegun is not reset by Start, so the count runs on over restarts. With crashAtBlock
        // 3 the third block is delivered and recorded first, then the write to address 0 raises an
        // access violation.
        if (config.crashAtBlock > 0 && blocksBegun >= config.crashAtBlock) {
            __asm__ __volatile__("xorl %%eax, %%eax\n\tmovl $1, (%%eax)" : : : "eax", "memory");
        }
    }
}

// Block n is due n block periods after Start, so waiting late never accumulates into drift.
void DriverStream::WaitUntilDue(long blockNumber) {
    const double configured = SampleRate();
    // A rate of 0 would make the division below fail, so pacing falls back to 44100.
    const double rate = configured > 0 ? configured : 44100.0;
    // Block 100 of 512 frames at 44100 Hz is due 51200 / 44100 = 1.161 s after Start, or 11609977
    // ticks of a 10 MHz counter.
    LONGLONG due = startTime.QuadPart + static_cast<LONGLONG>(static_cast<double>(blockNumber) *
                                                              bufferSize / rate *
                                                              frequency.QuadPart);
    // At least 1, because it is a divisor below.
    LONGLONG ticksPerMs = frequency.QuadPart / 1000 > 0 ? frequency.QuadPart / 1000 : 1;
    for (;;) {
        LARGE_INTEGER now;
        QueryPerformanceCounter(&now);
        if (now.QuadPart >= due) {
            return;
        }
        // Rounded up: 25000 ticks left at 10000 per ms give 3 ms. Rounding down would give 0 for
        // the last part of a millisecond and spin.
        DWORD ms = static_cast<DWORD>((due - now.QuadPart + ticksPerMs - 1) / ticksPerMs);
        if (WaitForSingleObject(wake, ms) == WAIT_OBJECT_0) {
            return;  // stopped: BeginBlock ends the stream
        }
    }
}

// Decides under the lock whether a block may begin, so that no block of this driver begins after
// Stop has returned (unless ignoreStop asks for that fault).
bool DriverStream::BeginBlock(long* afterStop) {
    EnterCriticalSection(&lock);
    // Stop sets both flags inside one lock, so a block can run with stopReturned set only when
    // ignoreStop kept stopRequested false.
    bool mayRun = !stopRequested;
    *afterStop = stopReturned ? 1 : 0;
    if (mayRun) {
        InterlockedIncrement(&blocksBegun);
    }
    LeaveCriticalSection(&lock);
    if (mayRun && *afterStop) {
        InterlockedIncrement(&shared.record().blocksAfterStop);
    }
    return mayRun;
}

// Runs one block on the calling thread: prepare the half, call the host, then inspect what it
// left. The inspection depends on the sentinels and guards having been intact before the call.
void DriverStream::RunBlock(long blockNumber, long afterStop) {
    const TestDriverConfig& config = shared.config();
    TestDriverRecord& record = shared.record();
    // The halves alternate: even blocks use half 0, odd blocks half 1.
    long index = blockNumber & 1;
    FillInputs(blockNumber, index);
    FillOutputSentinels(index);

    ASIOTime time;
    std::memset(&time, 0, sizeof(time));
    LARGE_INTEGER before;
    QueryPerformanceCounter(&before);
    // Widened before multiplying, as a 32-bit product would wrap. Block 8388609 of 512 frames
    // starts at 4294967808, sent as hi 1 and lo 512.
    unsigned long long position = static_cast<unsigned long long>(blockNumber) * bufferSize;
    unsigned long long nanoseconds =
        static_cast<unsigned long long>(static_cast<double>(before.QuadPart) * 1e9 /
                                        static_cast<double>(frequency.QuadPart));
    time.timeInfo.speed = 1.0;
    time.timeInfo.samplePosition.hi = static_cast<unsigned long>(position >> 32);
    time.timeInfo.samplePosition.lo = static_cast<unsigned long>(position);
    time.timeInfo.systemTime.hi = static_cast<unsigned long>(nanoseconds >> 32);
    time.timeInfo.systemTime.lo = static_cast<unsigned long>(nanoseconds);
    time.timeInfo.sampleRate = SampleRate();
    time.timeInfo.flags = kSystemTimeValid | kSamplePositionValid | kSampleRateValid;

    // The first block after the host started again ends a round of reset requests.
    if (blockNumber == 0 && record.resetRequestTicks != 0) {
        record.resetToBlockMicroseconds =
            static_cast<double>(before.QuadPart - record.resetRequestTicks) * 1e6 /
            static_cast<double>(frequency.QuadPart);
        record.resetRequestTicks = 0;
        InterlockedIncrement(&record.resetRounds);
    }
    // Set only around the callback, so that OutputsWrittenNow can tell whether the host is inside
    // one.
    runningHalf = index;
    // With useTimeInfo a missing bufferSwitchTimeInfo means no callback at all; bufferSwitch does
    // not stand in for it.
    if (config.useTimeInfo) {
        if (callbacks->bufferSwitchTimeInfo != nullptr) {
            callbacks->bufferSwitchTimeInfo(&time, index, ASIOTrue);
        }
    } else if (callbacks->bufferSwitch != nullptr) {
        callbacks->bufferSwitch(index, ASIOTrue);
    }
    runningHalf = -1;
    LARGE_INTEGER after;
    // Taken before the guards are checked and the outputs hashed, so that this work does not count
    // as the host's time.
    QueryPerformanceCounter(&after);

    long violations = RestoreGuards();
    if (violations > 0) {
        InterlockedExchangeAdd(&record.guardViolations, violations);
    }
    // The slot counts blocks over all starts, while blockNumber begins at 0 again with each.
    long slot = record.blockCount;
    if (slot < kTestMaxBlockRecords) {
        TestDriverBlockRecord& block = record.blocks[slot];
        block.bufferIndex = index;
        block.threadId = GetCurrentThreadId();
        block.microseconds = static_cast<double>(after.QuadPart - before.QuadPart) * 1e6 /
                             static_cast<double>(frequency.QuadPart);
        block.outputHash[0] = HashOutput(0, index);
        block.outputHash[1] = HashOutput(1, index);
        block.writtenOutputs = WrittenOutputs(index);
        block.afterStopReturned = afterStop;
        block.frames = bufferSize;
        block.numberSinceStart = blockNumber;
    }
    KeepOutputs(slot, index);
    InterlockedIncrement(&blocksDelivered);
    // Comes last: whoever sees the new count finds the block's record and kept outputs already
    // filled.
    InterlockedIncrement(&record.blockCount);
}

void DriverStream::SendMessages() {
    if (!shared.config().sendMessages || messagesSent || callbacks->asioMessage == nullptr) {
        return;
    }
    // Set before the first call, so the messages go out once in the life of this object, not once
    // per start.
    messagesSent = true;
    long* answers = shared.record().messageAnswers;
    answers[0] = callbacks->asioMessage(kAsioSupportsTimeInfo, 0, nullptr, nullptr);
    answers[1] = callbacks->asioMessage(kAsioResetRequest, 0, nullptr, nullptr);
    answers[2] = callbacks->asioMessage(kAsioBufferSizeChange, bufferSize, nullptr, nullptr);
    answers[3] = callbacks->asioMessage(kAsioSelectorSupported, kAsioResetRequest, nullptr,
                                        nullptr);
}

// Serves each value of resetAtBlock once. With 10 it answers true when ten blocks are recorded,
// then false until the configuration names another number; the test can ask for a further round
// that way.
bool DriverStream::ResetDue() {
    const long at = shared.config().resetAtBlock;
    if (at <= 0 || at == resetServedAt || shared.record().blockCount < at) {
        return false;
    }
    resetServedAt = at;
    return true;
}

void DriverStream::SendResetRequests() {
    const TestDriverConfig& config = shared.config();
    TestDriverRecord& record = shared.record();
    ASIOCallbacks* host = callbacks;
    // The new size, type and rate take effect before the host is told, so a host that asks from
    // inside the request already gets them.
    if (config.sizeAfterReset > 0) {
        preferredOverride = config.sizeAfterReset;
    }
    if (config.retypeAtReset) {
        retyped = 1;
    }
    if (config.rateAfterReset > 0) {
        rateOverride = config.rateAfterReset;
    }
    // Only the first request of a round sets the time; RunBlock clears it at the next block 0.
    if (record.resetRequestTicks == 0) {
        record.resetRequestTicks = Now();
    }
    const long repeats = config.resetRepeats > 1 ? config.resetRepeats : 1;
    // The rate notice has no return value, so lastResetAnswer is simply set to 1 for it.
    if (config.resetSelector == kTestSampleRateDidChange) {
        for (long i = 0; i < repeats && host != nullptr && host->sampleRateDidChange != nullptr;
             ++i) {
            host->sampleRateDidChange(SampleRate());
            InterlockedIncrement(&record.resetRequestsSent);
        }
        record.lastResetAnswer = 1;
        return;
    }
    for (long i = 0; i < repeats && host != nullptr && host->asioMessage != nullptr; ++i) {
        // Any selector other than the buffer size change is sent as a plain reset request.
        const bool sizeChange = config.resetSelector == kAsioBufferSizeChange;
        long answer = host->asioMessage(sizeChange ? kAsioBufferSizeChange : kAsioResetRequest,
                                        sizeChange ? PreferredSize() : 0, nullptr, nullptr);
        InterlockedIncrement(&record.resetRequestsSent);
        // A host that answers 0 to the size change is asked for a full reset instead. Such a
        // repeat counts as two requests, and the second answer is the one kept.
        if (sizeChange && answer == 0) {
            answer = host->asioMessage(kAsioResetRequest, 0, nullptr, nullptr);
            InterlockedIncrement(&record.resetRequestsSent);
        }
        record.lastResetAnswer = answer;
    }
}

DWORD WINAPI DriverStream::ResetThreadMain(void* stream) {
    static_cast<DriverStream*>(stream)->SendResetRequests();
    return 0;
}

// Like a driver that waits for the host to set it up again: nothing until stop or dispose.
void DriverStream::WaitForStop() {
    WaitForSingleObject(wake, INFINITE);
}

// The stream may have ended (its blocks delivered) or wait for a reset without blocks; the
// bound keeps stop from waiting for a block that never comes.
void DriverStream::WaitForBlockToBegin() {
    // Without a thread no block will come, and on the streaming thread the wait would hold up the
    // very block it waits for.
    if (thread == nullptr || GetCurrentThreadId() == threadId) {
        return;
    }
    // A block already under way does not count; the loop waits for the next one to begin.
    const long before = blocksBegun;
    const DWORD start = GetTickCount();
    // The unsigned difference stays right when the tick count wraps: from 0xFFFFFFF0 to 0x10 is 32
    // ms. Waiting on the thread for 1 ms serves as the pause and also ends the loop when the
    // thread has ended.
    while (blocksBegun == before && GetTickCount() - start < 1000 &&
           WaitForSingleObject(thread, 1) == WAIT_TIMEOUT) {
    }
}

ASIOSampleType DriverStream::ChannelType(ASIOBool isInput, long channel) const {
    const TestDriverConfig& config = shared.config();
    // After a retyping reset every channel, input or output, has the same type.
    if (retyped) {
        return config.typeAfterReset;
    }
    return isInput ? config.inputTypes[channel] : config.outputTypes[channel];
}

double DriverStream::SampleRate() const {
    // Read once, since the reset thread may set the override between the test and the return.
    const double rate = rateOverride;
    return rate > 0 ? rate : shared.config().sampleRate;
}

long DriverStream::PreferredSize() const {
    const long size = preferredOverride;
    return size > 0 ? size : shared.config().preferredSize;
}

// Plays the configured signal as an endless loop whose position follows from the block number
// alone. The signal must hold raw samples of the channel's type, as it is copied in steps of
// sampleBytes.
void DriverStream::FillInputs(long blockNumber, long index) {
    const TestDriverConfig& config = shared.config();
    // Were the signal 1000 frames long, block 3 of 512 frames would start at 1536 % 1000 = 536 and
    // wrap to frame 0 after frame 999.
    long first = static_cast<long>((static_cast<long long>(blockNumber) * bufferSize) %
                                   kTestSignalFrames);
    for (const Buffer& buffer : buffers) {
        if (!buffer.isInput) {
            continue;
        }
        const unsigned char* signal = config.inputSignal[buffer.channel];
        unsigned char* data = buffer.halves[index] + kGuardBytes;
        for (long i = 0; i < bufferSize; ++i) {
            long sample = (first + i) % kTestSignalFrames;
            std::memcpy(data + i * buffer.sampleBytes, signal + sample * buffer.sampleBytes,
                        buffer.sampleBytes);
        }
    }
}

void DriverStream::FillOutputSentinels(long index) {
    for (const Buffer& buffer : buffers) {
        if (buffer.isInput) {
            continue;
        }
        unsigned char* data = buffer.halves[index] + kGuardBytes;
        for (long i = 0; i < bufferSize * buffer.sampleBytes; ++i) {
            // The pattern counts from the first data byte; WrittenOutputs must compare with the
            // same phase.
            data[i] = kSentinel[i & 3];
        }
    }
}

// Counts one violation per changed guard byte and puts the guard back, so that damage is counted
// for one block only. Both halves are checked, as a host may write to the one it was not given.
long DriverStream::RestoreGuards() {
    long violations = 0;
    for (const Buffer& buffer : buffers) {
        long dataBytes = bufferSize * buffer.sampleBytes;
        for (int half = 0; half < 2; ++half) {
            unsigned char* before = buffer.halves[half];
            unsigned char* after = before + kGuardBytes + dataBytes;
            for (long i = 0; i < kGuardBytes; ++i) {
                violations += (before[i] != kGuardByte) + (after[i] != kGuardByte);
                before[i] = after[i] = kGuardByte;
            }
        }
    }
    return violations;
}

long DriverStream::OutputsWrittenNow() const {
    // Read once, because the streaming thread may set it to -1 meanwhile. The result covers
    // channels 0 to 31; -1 means no callback is running.
    long half = runningHalf;
    return half < 0 ? -1 : static_cast<long>(WrittenOutputs(half) & 0xFFFFFFFFull);
}

// One bit per output channel: writes to channels 0 and 2 give 5. A single byte that differs from
// the sentinel is enough, so written silence counts as written.
unsigned long long DriverStream::WrittenOutputs(long index) const {
    unsigned long long written = 0;
    for (const Buffer& buffer : buffers) {
        if (buffer.isInput) {
            continue;
        }
        const unsigned char* data = buffer.halves[index] + kGuardBytes;
        for (long i = 0; i < bufferSize * buffer.sampleBytes; ++i) {
            if (data[i] != kSentinel[i & 3]) {
                written |= 1ULL << buffer.channel;
                break;
            }
        }
    }
    return written;
}

unsigned long DriverStream::HashOutput(long channel, long index) const {
    for (const Buffer& buffer : buffers) {
        if (!buffer.isInput && buffer.channel == channel) {
            return TestOutputHash(buffer.halves[index] + kGuardBytes,
                                  bufferSize * buffer.sampleBytes);
        }
    }
    // The channel has no output buffer.
    return 0;
}

void DriverStream::KeepOutputs(long slot, long index) {
    if (slot >= kTestRecordedBlocks) {
        return;
    }
    for (const Buffer& buffer : buffers) {
        if (!buffer.isInput && buffer.channel < kTestRecordedOutputs) {
            std::memcpy(shared.record().outputs[slot][buffer.channel],
                        buffer.halves[index] + kGuardBytes, bufferSize * buffer.sampleBytes);
        }
    }
}

// Waits without asking the thread to end, so callers must have set stopRequested first. On the
// streaming thread itself it does nothing.
void DriverStream::JoinThread() {
    if (thread == nullptr || GetCurrentThreadId() == threadId) {
        return;
    }
    // The streaming thread started the reset thread; once it has ended, no other will start.
    WaitForSingleObject(thread, INFINITE);
    if (resetThread != nullptr) {
        WaitForSingleObject(resetThread, INFINITE);
        CloseHandle(resetThread);
        resetThread = nullptr;
    }
    CloseHandle(thread);
    thread = nullptr;
    // Windows reuses thread ids; a stale one could make a later thread pass for the streaming
    // thread.
    threadId = 0;
}

// Call it only after the join, as the streaming thread works in this memory. The stored pointers
// are the starts of the allocations, not the addresses behind the guard that the host holds.
void DriverStream::FreeBuffers() {
    for (Buffer& buffer : buffers) {
        delete[] buffer.halves[0];
        delete[] buffer.halves[1];
    }
    buffers.clear();
    bufferSize = 0;
    callbacks = nullptr;
}
