// Time of one block's conversion (two channels in, two out, no plug-in) against memcpy of the
// same driver bytes, for the two sample types real drivers deliver most. The conversion is the
// real OnBufferSwitchTimeInfo: it reads both inputs, fills the block, and writes both outputs
// from it. memcpy copies input 0 to output 0 and input 1 to output 1: the same driver bytes
// read and written, without the block between them. Each converter set that this CPU runs is
// timed, whichever the engine would pick.

#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "BlockProcessing.h"
#include "CpuFeatures.h"
#include "EngineState.h"
#include "StereoFormats.h"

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

// Sets the engine up by hand over plain memory, as CreateChannelBuffers would over a driver; the
// block is allocated with malloc, as EngineOpen does.
void PrepareEngine(ASIOSampleType type, long frames, Buffers& buffers) {
    engineState = EngineState();
    engineState.preferredSize = frames;
    engineState.inputBufferCount = 2;
    engineState.outputBufferCount = 2;
    for (int entry = 0; entry < 4; ++entry) {
        buffers.storage[entry].assign(frames * 4 + kBufferAlignment, 0);
        std::uintptr_t start = reinterpret_cast<std::uintptr_t>(buffers.storage[entry].data());
        std::uintptr_t aligned = (start + kBufferAlignment - 1) & ~std::uintptr_t(kBufferAlignment - 1);
        buffers.halves[entry] = buffers.storage[entry].data() + (aligned - start);
        engineState.bufferInfos[entry].isInput = entry < 2 ? ASIOTrue : ASIOFalse;
        engineState.bufferInfos[entry].channelNum = entry % 2;
        engineState.bufferInfos[entry].buffers[0] = buffers.halves[entry];
        engineState.bufferInfos[entry].buffers[1] = buffers.halves[entry];
        engineState.channelInfos[entry].type = type;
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
    sampleBlock = static_cast<short*>(std::malloc(4 * static_cast<size_t>(BlockFrameCapacity(frames))));
    dspModule = nullptr;
    PrepareBlockRouting(engineState, true, 4, &blockRouting);
}

void UseConverters(ASIOSampleType type, StereoConverterSet set) {
    blockRouting.stereoReader = StereoReaderForType(type, set);
    blockRouting.stereoWriter = StereoWriterForType(type, set);
}

void ConvertBlock() {
    OnBufferSwitchTimeInfo(nullptr, 0, ASIOTrue);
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

}  // namespace

int main() {
    const int kRuns = 15;
    const long frameCounts[] = {32, 64, 512, 2048};
    struct TypeCase {
        ASIOSampleType type;
        const char* name;
    };
    const TypeCase types[] = {{ASIOSTInt32LSB, "Int32LSB"}, {ASIOSTFloat32LSB, "Float32LSB"}};
    std::printf("One block, two channels in and out, no plug-in; memcpy copies the same driver "
                "bytes (input 0 -> output 0, input 1 -> output 1).\n");
    std::printf("Driver buffers %d-byte aligned, block from malloc; best of %d runs, memcpy and "
                "each set timed in turn.\n", kBufferAlignment, kRuns);
    struct SetCase {
        StereoConverterSet set;
        const char* name;
    };
    const SetCase sets[] = {{kSse2Converters, "SSE2"}, {kAvx2Converters, "AVX2"}};
    const int setCount = CpuHasAvx2() ? 2 : 1;
    if (setCount == 1) {
        std::printf("This CPU lacks AVX2: SSE2 converters only.\n");
    }
    std::printf("%-11s %6s %5s %12s %12s %7s %14s\n", "type", "frames", "set", "convert ns",
                "memcpy ns", "ratio", "% of period");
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
            double convert[2] = {1e30, 1e30}, copy = 1e30;
            for (int run = 0; run < kRuns; ++run) {
                for (int set = 0; set < setCount; ++set) {
                    UseConverters(t.type, sets[set].set);
                    double c = NanosecondsPerRepetition(repetitions, ConvertBlock);
                    convert[set] = c < convert[set] ? c : convert[set];
                }
                double m = NanosecondsPerRepetition(repetitions, CopyBlock);
                copy = m < copy ? m : copy;
            }
            double period = frames / 44100.0 * 1e9;
            for (int set = 0; set < setCount; ++set) {
                std::printf("%-11s %6ld %5s %12.1f %12.1f %7.2f %13.4f%%\n", t.name, frames,
                            sets[set].name, convert[set], copy, convert[set] / copy,
                            100.0 * convert[set] / period);
            }
            std::free(sampleBlock);
        }
    }
    sampleBlock = nullptr;
    return 0;
}
