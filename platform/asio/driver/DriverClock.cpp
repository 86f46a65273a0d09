/*
 * Gives a driver its time stamps in nanoseconds, cuts 64-bit counts into the two halves ASIO
 * passes them in, and fills in the record of a single clock source.
 */
#include "asio/driver/DriverClock.h"

#include <windows.h>

#include <cstring>

long long SystemTimeNanoseconds() {
    LARGE_INTEGER counter, frequency;
    QueryPerformanceCounter(&counter);
    QueryPerformanceFrequency(&frequency);
    // The product is taken in double because in 64-bit integers it would overflow: at 10 MHz,
    // after about 922 seconds of ticks.
    return static_cast<long long>(static_cast<double>(counter.QuadPart) * 1e9 /
                                  static_cast<double>(frequency.QuadPart));
}

void SplitAsio64(long long value, unsigned long* hi, unsigned long* lo) {
    unsigned long long bits = static_cast<unsigned long long>(value);
    *hi = static_cast<unsigned long>(bits >> 32);
    *lo = static_cast<unsigned long>(bits & 0xFFFFFFFFu);
}

ASIOError DescribeOnlyClock(ASIOClockSource* clocks, long* numSources, const char* name) {
    if (clocks == nullptr || numSources == nullptr || *numSources < 1) {
        return ASE_InvalidParameter;
    }
    std::memset(clocks, 0, sizeof(*clocks));
    clocks->index = 0;
    clocks->associatedChannel = -1;
    clocks->associatedGroup = -1;
    clocks->isCurrentSource = ASIOTrue;
    // Copies one byte less than the field, so the zero from the memset ends a long name.
    std::strncpy(clocks->name, name, sizeof(clocks->name) - 1);
    *numSources = 1;
    return ASE_OK;
}
