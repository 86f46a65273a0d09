/*
 * Builds the test driver's default configuration and gives the sample width and hash for raw
 * sample blocks. The defaults start from a zeroed structure, so the order matters: clear first,
 * then the settings, then the two input signals.
 */
#include "TestDriverControl.h"

#include <cstring>

void TestDriverDefaults(TestDriverConfig* config) {
    // Fields not assigned below rely on this zero: blockCount 0 streams until stop, and
    // resetAtBlock 0 sends no request.
    std::memset(config, 0, sizeof(*config));
    config->inputChannels = 2;
    config->outputChannels = 2;
    config->minSize = 16;
    config->maxSize = 2048;
    config->preferredSize = 512;
    config->granularity = -1;
    config->inputLatency = 512;
    config->outputLatency = 1024;
    config->sampleRate = 44100.0;
    for (int c = 0; c < kTestMaxChannels; ++c) {
        config->inputTypes[c] = ASIOSTInt32LSB;
        config->outputTypes[c] = ASIOSTInt32LSB;
    }
    config->initSucceeds = ASIOTrue;
    config->channelInfoFailsFrom = -1;
    config->createBuffersResult = ASE_OK;
    config->outputReadyResult = ASE_OK;
    config->samplePositionResult = ASE_OK;
    config->useTimeInfo = 1;
    config->pacing = TD_RealTime;
    // A ramp that covers the whole 32-bit range in steps of 2^19 on input 0, its negation on 1.
    for (int i = 0; i < kTestSignalFrames; ++i) {
        // Frame 0 gives -2^31, frame 4096 gives 0 and frame 8191 gives 2^31 - 2^19, so one more
        // step wraps to frame 0.
        long ramp = static_cast<long>((static_cast<unsigned long>(i) << 19) - 0x80000000UL);
        // -2^31 has no positive counterpart in 32 bits, so it becomes 2^31 - 1.
        long negated = ramp == static_cast<long>(0x80000000UL) ? 0x7fffffffL : -ramp;
        std::memcpy(&config->inputSignal[0][i * 4], &ramp, 4);
        std::memcpy(&config->inputSignal[1][i * 4], &negated, 4);
    }
}

int TestSampleBytes(ASIOSampleType type) {
    switch (type) {
    case ASIOSTInt16MSB:
    case ASIOSTInt16LSB:
        return 2;
    case ASIOSTInt24MSB:
    case ASIOSTInt24LSB:
        return 3;
    case ASIOSTFloat64MSB:
    case ASIOSTFloat64LSB:
        return 8;
    case ASIOSTDSDInt8LSB1:
    case ASIOSTDSDInt8MSB1:
    case ASIOSTDSDInt8NER8:
        return 1;
    default:
        return 4;
    }
}

unsigned long TestOutputHash(const void* bytes, long count) {
    const unsigned char* data = static_cast<const unsigned char*>(bytes);
    unsigned long hash = 2166136261UL;
    for (long i = 0; i < count; ++i) {
        // The product wraps modulo 2^32; a count of 0 returns the starting value.
        hash = (hash ^ data[i]) * 16777619UL;
    }
    return hash;
}
