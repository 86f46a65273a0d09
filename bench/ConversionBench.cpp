// Time of one block's conversion (two channels in, two out) against memcpy of the same driver
// bytes, for the two sample types real drivers deliver most. The conversion is the real
// OnBufferSwitchTimeInfo: it reads both inputs, fills the block, and writes both outputs from
// it. memcpy copies input 0 to output 0 and input 1 to output 1: the same driver bytes read and
// written, without the block between them. Each converter set that this CPU runs is timed,
// whichever the engine would pick. Each is timed three ways: without a plug-in, with a plug-in
// that does nothing and answers the frame count (the FIFO's straight path), and with one that
// answers uneven counts adding up to real time, as a tempo changer near 1x does (every frame
// through the FIFO). Then what the guard around the plug-in's call adds to a block.

#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "engine/BlockMemory.h"
#include "engine/BlockProcessing.h"
#include "engine/formats/CpuFeatures.h"
#include "engine/CycleClock.h"
#include "engine/EngineState.h"
#include "engine/jail/PluginCalls.h"
#include "engine/formats/StereoFormats.h"
#include "winamp/WinampDsp.h"

namespace {

double Now() {
    static LARGE_INTEGER frequency = {};
    if (frequency.QuadPart == 0) {
        QueryPerformanceFrequency(&frequency);
    }
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    return static_cast<double>(now.QuadPart) / static_cast<double>(frequency.QuadPart);
}

double NanosecondsPerRepetition(long repetitions, void (*work)()) {
    double start = Now();
    for (long r = 0; r < repetitions; ++r) {
        work();
    }
    return (Now() - start) * 1e9 / repetitions;
}

const int kBufferAlignment = 64;

// Driver buffers on a 64-byte boundary, each in its own allocation (half 0 only: the benchmark
// always runs half 0).
struct Buffers {
    std::vector<unsigned char> storage[4];  // input 0, input 1, output 0, output 1
    unsigned char* halves[4];
};

// The engine that the block path runs on here, set up by hand.
Engine engine;

// Sets the engine up by hand over plain memory, as CreateChannelBuffers would over a driver; the
// block and the FIFO are allocated as EngineOpen allocates them.
void PrepareEngine(ASIOSampleType type, long frames, Buffers& buffers) {
    callbackEngine = &engine;
    engine.engineState = EngineState();
    engine.engineState.preferredSize = frames;
    engine.engineState.inputBufferCount = 2;
    engine.engineState.outputBufferCount = 2;
    for (int entry = 0; entry < 4; ++entry) {
        buffers.storage[entry].assign(frames * 4 + kBufferAlignment, 0);
        std::uintptr_t start = reinterpret_cast<std::uintptr_t>(buffers.storage[entry].data());
        std::uintptr_t aligned = (start + kBufferAlignment - 1) & ~std::uintptr_t(kBufferAlignment - 1);
        buffers.halves[entry] = buffers.storage[entry].data() + (aligned - start);
        engine.engineState.bufferInfos[entry].isInput = entry < 2 ? ASIOTrue : ASIOFalse;
        engine.engineState.bufferInfos[entry].channelNum = entry % 2;
        engine.engineState.bufferInfos[entry].buffers[0] = buffers.halves[entry];
        engine.engineState.bufferInfos[entry].buffers[1] = buffers.halves[entry];
        engine.engineState.channelInfos[entry].type = type;
    }
    for (long i = 0; i < frames; ++i) {
        if (type == ASIOSTFloat32LSB) {
            float left = static_cast<float>(i % 200) / 100.0f - 1.0f, right = -left;
            std::memcpy(&buffers.halves[0][i * 4], &left, 4);
            std::memcpy(&buffers.halves[1][i * 4], &right, 4);
        } else {
            long left = static_cast<long>(i * 0x01234567L), right = ~left;
            std::memcpy(&buffers.halves[0][i * 4], &left, 4);
            std::memcpy(&buffers.halves[1][i * 4], &right, 4);
        }
    }
    AllocateBlockMemory(engine, frames);
    SetBlockPeriod(&engine.slowBlocks, frames, 44100.0);
    engine.dspModule = nullptr;
    PrepareBlockRouting(engine.engineState, true, 4, &engine.blockRouting);
}

void UseConverters(ASIOSampleType type, StereoConverterSet set) {
    engine.blockRouting.stereoReader = StereoReaderForType(type, set);
    engine.blockRouting.stereoWriter = StereoWriterForType(type, set);
}

void ConvertBlock() {
    OnBufferSwitchTimeInfo(nullptr, 0, ASIOTrue);
}

// A plug-in in this process that leaves the block as it is and answers from a cycle of counts,
// in halves of the block: {2} is the frame count itself; {3, 1, 4, 0, 2} adds up to real time.
const long kFrameCountCycle[] = {2};
const long kUnevenCycle[] = {3, 1, 4, 0, 2};
const long* answerCycle = kFrameCountCycle;
long answerCycleLength = 1;
long answerIndex = 0;

int __cdecl CountingModifySamples(winampDSPModule*, short*, int numsamples, int, int, int) {
    const long halves = answerCycle[answerIndex];
    answerIndex = answerIndex + 1 == answerCycleLength ? 0 : answerIndex + 1;
    return static_cast<int>(halves * numsamples / 2);
}

char benchDescription[] = "bench";
winampDSPModule benchModule = {benchDescription, nullptr, nullptr, nullptr, nullptr,
                               CountingModifySamples, nullptr, nullptr};

enum PluginMode { kNoPlugin, kAnswersFrames, kAnswersUneven, kModeCount };

void UsePlugin(PluginMode mode) {
    engine.dspModule = mode == kNoPlugin ? nullptr : &benchModule;
    answerCycle = mode == kAnswersUneven ? kUnevenCycle : kFrameCountCycle;
    answerCycleLength = mode == kAnswersUneven ? 5 : 1;
    answerIndex = 0;
    FifoAttach(&engine.outputFifo, engine.outputFifo.samples, engine.outputFifo.capacity);
}

// The outputs of one block without a plug-in and with one that answers the frame count.
bool SameOutputsThroughPlugin(const Buffers& buffers, size_t bytes) {
    std::vector<unsigned char> without[2];
    UsePlugin(kNoPlugin);
    ConvertBlock();
    for (int c = 0; c < 2; ++c) {
        without[c].assign(buffers.halves[2 + c], buffers.halves[2 + c] + bytes);
        std::memset(buffers.halves[2 + c], 0x5a, bytes);
    }
    UsePlugin(kAnswersFrames);
    ConvertBlock();
    return std::memcmp(without[0].data(), buffers.halves[2], bytes) == 0 &&
           std::memcmp(without[1].data(), buffers.halves[3], bytes) == 0;
}

unsigned char* copyIn[2];
unsigned char* copyOut[2];
size_t copyBytes;

void CopyBlock() {
    std::memcpy(copyOut[0], copyIn[0], copyBytes);
    std::memcpy(copyOut[1], copyIn[1], copyBytes);
    // Keeps the copies from being folded away.
    copyIn[0][0] ^= copyOut[1][copyBytes - 1];
}

// ---- the guard ------------------------------------------------------------------------------

// The block as it would be without the guard: the engine's steps, with the plug-in called
// directly, and without the timing of the call.
// The block's steps around the plug-in's call, as the engine takes them, half 0.
void ReadHalf0() {
    const BlockRouting& routing = engine.blockRouting;
    routing.stereoReader(routing.inputs[0][0], routing.inputs[0][1], engine.sampleBlock,
                         engine.engineState.preferredSize);
}

void WriteHalf0(const short* output) {
    const BlockRouting& routing = engine.blockRouting;
    routing.stereoWriter(output, routing.outputs[0][0], routing.outputs[0][1],
                         engine.engineState.preferredSize);
}

void BlockWithoutGuard() {
    const long frames = engine.engineState.preferredSize;
    ReadHalf0();
    const short* output = engine.sampleBlock;
    if (GateEnter(&engine.pluginGate)) {
        winampDSPModule* module = engine.dspModule;
        int answer = module->ModifySamples(module, engine.sampleBlock, frames, 16, 2, 44100);
        GateLeave(&engine.pluginGate);
        output = FifoPass(&engine.outputFifo, engine.sampleBlock, answer, frames);
    }
    WriteHalf0(output);
}

// The block as it was with the plug-in's call timed by the performance counter, for comparison:
// the guard and the count of slow calls, with two performance-counter reads around the call.
void BlockTimedByPerformanceCounter() {
    const long frames = engine.engineState.preferredSize;
    ReadHalf0();
    const short* output = engine.sampleBlock;
    if (GateEnter(&engine.pluginGate)) {
        LARGE_INTEGER start, end;
        QueryPerformanceCounter(&start);
        int answer = 0;
        PluginFault fault;
        GuardedModifySamples(engine.dspModule, engine.sampleBlock, frames, 44100, &answer,
                             &engine.blockFpuState, &fault);
        QueryPerformanceCounter(&end);
        GateLeave(&engine.pluginGate);
        CountPluginCall(&engine.slowBlocks,
                        static_cast<unsigned long long>(end.QuadPart - start.QuadPart));
        output = FifoPass(&engine.outputFifo, engine.sampleBlock, answer, frames);
    }
    WriteHalf0(output);
}

void CallDirectly() {
    benchModule.ModifySamples(&benchModule, engine.sampleBlock, 64, 16, 2, 44100);
}

void CallGuarded() {
    int answer;
    PluginFault fault;
    GuardedModifySamples(&benchModule, engine.sampleBlock, 64, 44100, &answer,
                         &engine.blockFpuState, &fault);
}

// What the guard does to the FPU state around each call, on its own.
void SaveAndRestoreFpuState() {
    unsigned short controlWord;
    unsigned long mxcsr;
    __asm__ __volatile__("fnstcw %0\n\tstmxcsr %1\n\tfnclex\n\tfldcw %0\n\tldmxcsr %1"
                         : "+m"(controlWord), "+m"(mxcsr));
}

void ReadCounterTwice() {
    LARGE_INTEGER start, end;
    QueryPerformanceCounter(&start);
    QueryPerformanceCounter(&end);
}

volatile unsigned long long cycleSink;

void ReadCycleClockTwice() {
    const unsigned long long start = CycleClockNow();
    cycleSink = CycleClockNow() - start;
}

double Best(int runs, long repetitions, void (*work)()) {
    double best = 1e30;
    for (int run = 0; run < runs; ++run) {
        double t = NanosecondsPerRepetition(repetitions, work);
        best = t < best ? t : best;
    }
    return best;
}

// A plug-in that sets flush-to-zero at its first call and leaves MXCSR alone after, as plug-ins
// that want denormals flushed do: every later call begins with its state loaded by the guard and
// ends with the engine's restored.
bool flushToZeroSet = false;

int __cdecl FlushingModifySamples(winampDSPModule*, short*, int numsamples, int, int, int) {
    if (!flushToZeroSet) {
        unsigned long mxcsr;
        __asm__ __volatile__("stmxcsr %0" : "=m"(mxcsr));
        mxcsr |= 0x8000;
        __asm__ __volatile__("ldmxcsr %0" : : "m"(mxcsr));
        flushToZeroSet = true;
    }
    return numsamples;
}

winampDSPModule flushingModule = {benchDescription, nullptr, nullptr, nullptr, nullptr,
                                  FlushingModifySamples, nullptr, nullptr};

// The guarded block against memcpy of its bytes, with a plug-in that leaves the floating-point
// state alone and with one whose own state the guard keeps.
void KeptStateFigures(int runs) {
    std::printf("\nThe guarded block against memcpy of the same driver bytes, Int32LSB, the "
                "converters this CPU gets, best of %d runs: through the plug-in answering the "
                "frame count, and through one that set flush-to-zero at its first call, whose "
                "state the guard loads before every call and takes back after.\n", runs);
    std::printf("%6s %10s %12s %7s %14s %7s\n", "frames", "memcpy ns", "guarded ns", "x mem",
                "own state ns", "x mem");
    const long frameCounts[] = {64, 2048};
    for (long frames : frameCounts) {
        Buffers buffers;
        PrepareEngine(ASIOSTInt32LSB, frames, buffers);
        UseConverters(ASIOSTInt32LSB, StereoConvertersForCpu());
        copyIn[0] = buffers.halves[0];
        copyIn[1] = buffers.halves[1];
        copyOut[0] = buffers.halves[2];
        copyOut[1] = buffers.halves[3];
        copyBytes = frames * 4;
        engine.blockFpuState = PluginFpuState();
        flushToZeroSet = false;
        const long repetitions = 2000000 / frames;
        double copy = 1e30, plain = 1e30, kept = 1e30;
        for (int run = 0; run < runs; ++run) {
            double m = NanosecondsPerRepetition(repetitions, CopyBlock);
            engine.dspModule = &benchModule;
            double a = NanosecondsPerRepetition(repetitions, ConvertBlock);
            engine.dspModule = &flushingModule;
            double b = NanosecondsPerRepetition(repetitions, ConvertBlock);
            copy = m < copy ? m : copy;
            plain = a < plain ? a : plain;
            kept = b < kept ? b : kept;
        }
        std::printf("%6ld %10.1f %12.1f %7.2f %14.1f %7.2f\n", frames, copy, plain, plain / copy,
                    kept, kept / copy);
        std::printf("%6s flush-to-zero kept for the plug-in: %s\n", "",
                    (engine.blockFpuState.mxcsr & 0x8000) != 0 ? "yes" : "NO");
        engine.dspModule = nullptr;
        FreeBlockMemory(engine);
    }
}

// The engine's block with the plug-in that answers the frame count, against the same steps with
// the plug-in called directly; then one call's cost in parts.
void GuardFigures(int runs) {
    std::printf("\nThe plug-in's call with and without the guard (its FPU restore and the timing of "
                "the call by the time-stamp counter included), through the plug-in answering the "
                "frame count, Int32LSB, the converters this CPU gets; best of %d runs, taken in "
                "turn. The last two columns: the same guard with the call timed by the "
                "performance counter instead.\n", runs);
    std::printf("%6s %16s %13s %14s %11s %13s %14s\n", "frames", "without guard ns",
                "with guard ns", "difference ns", "% of period", "with QPC ns", "difference ns");
    const long frameCounts[] = {64, 2048};
    for (long frames : frameCounts) {
        Buffers buffers;
        PrepareEngine(ASIOSTInt32LSB, frames, buffers);
        UseConverters(ASIOSTInt32LSB, StereoConvertersForCpu());
        UsePlugin(kAnswersFrames);
        const long repetitions = 2000000 / frames;
        double without = 1e30, with = 1e30, withCounter = 1e30;
        for (int run = 0; run < runs; ++run) {
            double a = NanosecondsPerRepetition(repetitions, BlockWithoutGuard);
            double b = NanosecondsPerRepetition(repetitions, ConvertBlock);
            double c = NanosecondsPerRepetition(repetitions, BlockTimedByPerformanceCounter);
            without = a < without ? a : without;
            with = b < with ? b : with;
            withCounter = c < withCounter ? c : withCounter;
        }
        double period = frames / 44100.0 * 1e9;
        std::printf("%6ld %16.1f %13.1f %14.1f %10.4f%% %13.1f %14.1f\n", frames, without, with,
                    with - without, 100.0 * (with - without) / period, withCounter,
                    withCounter - without);
        engine.dspModule = nullptr;
        FreeBlockMemory(engine);
    }
    Buffers buffers;
    PrepareEngine(ASIOSTInt32LSB, 64, buffers);
    const long calls = 1000000;
    double direct = Best(runs, calls, CallDirectly);
    double guarded = Best(runs, calls, CallGuarded);
    double fpu = Best(runs, calls, SaveAndRestoreFpuState);
    double counter = Best(runs, calls, ReadCounterTwice);
    double cycles = Best(runs, calls, ReadCycleClockTwice);
    std::printf("One call: directly %.1f ns, under the guard %.1f ns (+%.1f ns, of which saving and "
                "restoring the x87 control word and MXCSR take %.1f ns); the two time-stamp "
                "counter reads around it %.1f ns (two performance-counter reads: %.1f ns).\n",
                direct, guarded, guarded - direct, fpu, cycles, counter);
    FreeBlockMemory(engine);
}

}  // namespace

int main() {
    const int kRuns = 15;
    const long frameCounts[] = {32, 64, 512, 2048};
    struct TypeCase {
        ASIOSampleType type;
        const char* name;
    };
    const TypeCase types[] = {{ASIOSTInt32LSB, "Int32LSB"}, {ASIOSTFloat32LSB, "Float32LSB"}};
    std::printf("One block, two channels in and out; memcpy copies the same driver bytes "
                "(input 0 -> output 0, input 1 -> output 1).\n");
    std::printf("Driver buffers %d-byte aligned, block and FIFO as the engine allocates them; "
                "best of %d runs, memcpy and each case timed in turn.\n", kBufferAlignment, kRuns);
    std::printf("none: no plug-in. n: a plug-in that does nothing and answers the frame count. "
                "uneven: one answering 3n/2, n/2, 2n, 0, n in turn.\n");
    std::printf("n-none: the plug-in's call and the FIFO's straight path. uneven-none: the call "
                "and every frame through the FIFO.\n");
    struct SetCase {
        StereoConverterSet set;
        const char* name;
    };
    const SetCase sets[] = {{kSse2Converters, "SSE2"}, {kAvx2Converters, "AVX2"}};
    const int setCount = CpuHasAvx2() ? 2 : 1;
    if (setCount == 1) {
        std::printf("This CPU lacks AVX2: SSE2 converters only.\n");
    }
    std::printf("%-11s %6s %5s %10s %10s %10s %10s %6s %6s %6s %8s %8s %11s\n", "type", "frames",
                "set", "none ns", "n ns", "uneven ns", "memcpy ns", "none", "n", "uneven",
                "n-none", "uneven-", "% of period");
    std::printf("%-11s %6s %5s %10s %10s %10s %10s %6s %6s %6s %8s %8s %11s\n", "", "", "", "",
                "", "", "", "x mem", "x mem", "x mem", "ns", "none ns", "uneven");
    bool allSame = true;
    for (const TypeCase& t : types) {
        for (long frames : frameCounts) {
            Buffers buffers;
            PrepareEngine(t.type, frames, buffers);
            copyIn[0] = buffers.halves[0];
            copyIn[1] = buffers.halves[1];
            copyOut[0] = buffers.halves[2];
            copyOut[1] = buffers.halves[3];
            copyBytes = frames * 4;
            const long repetitions = 2000000 / frames;
            // Taking turns keeps a burst of load on the machine from favouring any of them.
            double convert[2][kModeCount], copy = 1e30;
            for (int set = 0; set < 2; ++set) {
                for (int mode = 0; mode < kModeCount; ++mode) {
                    convert[set][mode] = 1e30;
                }
            }
            for (int run = 0; run < kRuns; ++run) {
                for (int set = 0; set < setCount; ++set) {
                    UseConverters(t.type, sets[set].set);
                    // The case timed first after a change of set can run slower (seen with
                    // the SSE2 Float32LSB converters after the AVX2 ones), so the cases take
                    // turns at coming first.
                    for (int turn = 0; turn < kModeCount; ++turn) {
                        const int mode = (turn + run) % kModeCount;
                        UsePlugin(static_cast<PluginMode>(mode));
                        double c = NanosecondsPerRepetition(repetitions, ConvertBlock);
                        convert[set][mode] = c < convert[set][mode] ? c : convert[set][mode];
                    }
                }
                double m = NanosecondsPerRepetition(repetitions, CopyBlock);
                copy = m < copy ? m : copy;
            }
            double period = frames / 44100.0 * 1e9;
            for (int set = 0; set < setCount; ++set) {
                UseConverters(t.type, sets[set].set);
                allSame = allSame && SameOutputsThroughPlugin(buffers, copyBytes);
                const double* c = convert[set];
                std::printf("%-11s %6ld %5s %10.1f %10.1f %10.1f %10.1f %6.2f %6.2f %6.2f %8.1f "
                            "%8.1f %10.4f%%\n",
                            t.name, frames, sets[set].name, c[kNoPlugin], c[kAnswersFrames],
                            c[kAnswersUneven], copy, c[kNoPlugin] / copy,
                            c[kAnswersFrames] / copy, c[kAnswersUneven] / copy,
                            c[kAnswersFrames] - c[kNoPlugin], c[kAnswersUneven] - c[kNoPlugin],
                            100.0 * c[kAnswersUneven] / period);
            }
            engine.dspModule = nullptr;
            FreeBlockMemory(engine);
        }
    }
    GuardFigures(kRuns);
    KeptStateFigures(kRuns);
    std::printf("A plug-in answering the frame count gives the same output bytes as none: %s\n",
                allSame ? "yes, in every case" : "NO");
    return allSame ? 0 : 1;
}
