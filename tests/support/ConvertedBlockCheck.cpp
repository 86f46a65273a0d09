/*
 * Takes one block of the driver's repeating input through the engine's reader and writer for the
 * channel's type and compares the recorded outputs 0 and 1 with the result byte by byte.
 */
#include "ConvertedBlockCheck.h"

#include <cstring>

#include "engine/formats/SampleFormats.h"

std::vector<unsigned char> ConvertedOutput(const TestDriverConfig& config, int channel,
                                           long block, bool inverted) {
    const ASIOSampleType type = config.inputTypes[channel];
    const long frames = config.preferredSize;
    const int bytes = TestSampleBytes(type);
    std::vector<unsigned char> input(frames * bytes);
    for (long i = 0; i < frames; ++i) {
        // The block's frames wrap at the signal's end: with blocks of 300 frames and a signal of
        // 1000, frame 150 of block 3 is 1050 and reads index 50.
        long index = (block * frames + i) % kTestSignalFrames;
        std::memcpy(&input[i * bytes], &config.inputSignal[channel][index * bytes], bytes);
    }
    std::vector<short> row(frames);
    ReaderForType(type)(input.data(), row.data(), frames);
    for (short& sample : row) {
        // -32768 has no positive counterpart in 16 bits, so it stays as it is.
        if (inverted && sample != -32768) {
            sample = static_cast<short>(-sample);
        }
    }
    std::vector<unsigned char> output(frames * bytes);
    WriterForType(type)(row.data(), output.data(), frames);
    return output;
}

bool ConvertedBlockIs(TestDriverSession& driver, long block, bool inverted) {
    for (int c = 0; c < 2; ++c) {
        std::vector<unsigned char> expected = ConvertedOutput(driver.config(), c, block, inverted);
        if (std::memcmp(expected.data(), driver.record().outputs[block][c], expected.size()) !=
            0) {
            return false;
        }
    }
    return true;
}
