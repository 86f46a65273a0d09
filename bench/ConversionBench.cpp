// Time of one block's conversion (two channels in, two out, no plug-in) against memcpy of the
// same driver bytes, for the two sample types real drivers deliver most.

#include <windows.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "BlockProcessing.h"
#include "EngineState.h"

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

// Best of several runs of many repetitions, in nanoseconds per repetition.
template <typename Work>
double BestNanoseconds(long repetitions, Work work) {
    double best = 1e30;
    for (int run = 0; run < 7; ++run) {
        double start = Now();
        for (long r = 0; r < repetitions; ++r) {
            work();
        }
        double each = (Now() - start) * 1e9 / repetitions;
        best = each < best ? each : best;
    }
    return best;
}

struct Buffers {
    std::vector<unsigned char> halves[4];  // input 0, input 1, output 0, output 1 (half 0 only)
};

// Sets the engine up by hand over plain memory, as CreateChannelBuffers would over a driver.
void PrepareEngine(ASIOSampleType type, long frames, Buffers& buffers, std::vector<short>& block) {
    engineState = EngineState();
    engineState.preferredSize = frames;
    engineState.inputBufferCount = 2;
    engineState.outputBufferCount = 2;
    for (int entry = 0; entry < 4; ++entry) {
        buffers.halves[entry].assign(frames * 4, 0);
        engineState.bufferInfos[entry].isInput = entry < 2 ? ASIOTrue : ASIOFalse;
        engineState.bufferInfos[entry].channelNum = entry % 2;
        engineState.bufferInfos[entry].buffers[0] = buffers.halves[entry].data();
        engineState.bufferInfos[entry].buffers[1] = buffers.halves[entry].data();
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
    block.assign(2 * BlockFrameCapacity(frames), 0);
    sampleBlock = block.data();
    dspModule = nullptr;
    PrepareBlockRouting(engineState, true, 4, &blockRouting);
}

}  // namespace

int main() {
    const long frameCounts[] = {32, 64, 512, 2048};
    struct TypeCase {
        ASIOSampleType type;
        const char* name;
    };
    const TypeCase types[] = {{ASIOSTInt32LSB, "Int32LSB"}, {ASIOSTFloat32LSB, "Float32LSB"}};
    std::printf("One block, two channels in and out, no plug-in; memcpy copies the same driver "
                "bytes (input 0 -> output 0, input 1 -> output 1).\n");
    std::printf("%-11s %6s %12s %12s %7s %14s\n", "type", "frames", "convert ns", "memcpy ns",
                "ratio", "% of period");
    for (const TypeCase& t : types) {
        for (long frames : frameCounts) {
            Buffers buffers;
            std::vector<short> block;
            PrepareEngine(t.type, frames, buffers, block);
            const long repetitions = 2000000 / frames;
            double convert = BestNanoseconds(repetitions, [] {
                OnBufferSwitchTimeInfo(nullptr, 0, ASIOTrue);
            });
            unsigned char* in0 = buffers.halves[0].data();
            unsigned char* in1 = buffers.halves[1].data();
            unsigned char* out0 = buffers.halves[2].data();
            unsigned char* out1 = buffers.halves[3].data();
            const size_t bytes = frames * 4;
            double copy = BestNanoseconds(repetitions, [=] {
                std::memcpy(out0, in0, bytes);
                std::memcpy(out1, in1, bytes);
                // Keeps the copies from being folded away.
                in0[0] ^= out1[bytes - 1];
            });
            double period = frames / 44100.0 * 1e9;
            std::printf("%-11s %6ld %12.1f %12.1f %7.2f %13.4f%%\n", t.name, frames, convert,
                        copy, convert / copy, 100.0 * convert / period);
        }
    }
    sampleBlock = nullptr;
    return 0;
}
