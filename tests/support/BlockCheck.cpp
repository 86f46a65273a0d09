/*
 * Checks the output a test driver received against its own looping input signal, of which the
 * upper 16 bits of each 32-bit sample should come back. WrongBlocks and WrongBlocksBeforeStop
 * compare a hash per channel and block, while MismatchedBlocks compares recorded samples. Both
 * ways rebuild the expected output from the block's position in the signal.
 */
#include "BlockCheck.h"

#include <cstring>
#include <vector>

unsigned long ExpectedOutputHash(const TestDriverConfig& config, int channel,
                                 const TestDriverBlockRecord& block, bool bigEndian) {
    std::vector<unsigned char> bytes(static_cast<size_t>(block.frames) * 4);
    for (long i = 0; i < block.frames; ++i) {
        // Block 3 of 512 frames begins at frame 1536, which then wraps at the signal's length. The
        // product is taken in 64 bits because long has only 32 on Windows.
        const long long frame = static_cast<long long>(block.numberSinceStart) * block.frames + i;
        const long index = static_cast<long>(frame % kTestSignalFrames);
        const unsigned char* sample = &config.inputSignal[channel][index * 4];
        unsigned char* out = &bytes[static_cast<size_t>(i) * 4];
        // The upper half is the first two bytes in big-endian order, the last two in little.
        out[0] = bigEndian ? sample[0] : 0;
        out[1] = bigEndian ? sample[1] : 0;
        out[2] = bigEndian ? 0 : sample[2];
        out[3] = bigEndian ? 0 : sample[3];
    }
    return TestOutputHash(bytes.data(), static_cast<long>(bytes.size()));
}

long WrongBlocks(TestDriverSession& driver, long first, long last, bool bigEndian) {
    long wrong = 0;
    // The block at last is excluded. Blocks from kTestMaxBlockRecords on are skipped, so a result
    // of 0 says nothing about them.
    for (long b = first; b < last && b < kTestMaxBlockRecords; ++b) {
        const TestDriverBlockRecord& block = driver.record().blocks[b];
        bool right = true;
        for (int c = 0; c < 2; ++c) {
            right = right && block.outputHash[c] ==
                                 ExpectedOutputHash(driver.config(), c, block, bigEndian);
        }
        wrong += right ? 0 : 1;
    }
    return wrong;
}

long WrongBlocksBeforeStop(TestDriverSession& driver, long first, long last, long* silentAtStop,
                           bool bigEndian) {
    long end = last < kTestMaxBlockRecords ? last : kTestMaxBlockRecords;
    while (end > first) {
        const TestDriverBlockRecord& block = driver.record().blocks[end - 1];
        const std::vector<unsigned char> zeros(static_cast<size_t>(block.frames) * 4);
        const unsigned long silence = TestOutputHash(zeros.data(), static_cast<long>(zeros.size()));
        // Only silence where sound was expected is dropped; a silent block that matches the input
        // ends the walk. If the last two of blocks 0 to 49 are wrongly silent, end becomes 48 and
        // *silentAtStop 2.
        if (block.outputHash[0] != silence || block.outputHash[1] != silence ||
            WrongBlocks(driver, end - 1, end, bigEndian) == 0) {
            break;
        }
        --end;
    }
    *silentAtStop = (last < kTestMaxBlockRecords ? last : kTestMaxBlockRecords) - end;
    return WrongBlocks(driver, first, end, bigEndian);
}

long FirstBlockAfterReset(TestDriverSession& driver) {
    // The second search begins just after the first start; without a second one the answer is -1.
    int secondStart = driver.FindCall(TD_start, driver.FindCall(TD_start) + 1);
    return secondStart < 0 ? -1 : driver.record().calls[secondStart].blocksBefore;
}

unsigned long ExpectedInt32Output(const TestDriverConfig& config, int channel, long index,
                                  bool inverted) {
    long input;
    std::memcpy(&input, &config.inputSignal[channel][(index % kTestSignalFrames) * 4], 4);
    short upper = static_cast<short>(static_cast<unsigned long>(input) >> 16);
    // An input of 0x12345678 gives 0x12340000, or 0xEDCC0000 inverted. The value -32768 has no
    // positive counterpart in 16 bits, so it stays as it is.
    if (inverted && upper != -32768) {
        upper = static_cast<short>(-upper);
    }
    return static_cast<unsigned long>(static_cast<unsigned short>(upper)) << 16;
}

bool RecordedBlockIs(TestDriverSession& driver, long block, bool inverted) {
    const long frames = driver.config().preferredSize;
    for (int c = 0; c < 2; ++c) {
        for (long i = 0; i < frames; ++i) {
            unsigned long output;
            std::memcpy(&output, &driver.record().outputs[block][c][i * 4], 4);
            if (output != ExpectedInt32Output(driver.config(), c, block * frames + i, inverted)) {
                return false;
            }
        }
    }
    return true;
}

int MismatchedBlocks(TestDriverSession& driver, bool inverted) {
    int mismatched = 0;
    // All kTestRecordedBlocks are compared, so the driver must have run that many before this
    // call.
    for (long b = 0; b < kTestRecordedBlocks; ++b) {
        mismatched += RecordedBlockIs(driver, b, inverted) ? 0 : 1;
    }
    return mismatched;
}
