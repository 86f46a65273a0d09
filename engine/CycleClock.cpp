#include "CycleClock.h"

#include <windows.h>

namespace {

double Measure() {
    LARGE_INTEGER frequency, start, now;
    if (!QueryPerformanceFrequency(&frequency) || frequency.QuadPart <= 0) {
        return 0;
    }
    // Both counters are read back to back at each end, so that a preemption between the reads
    // shows as a pair far apart; the pair read closest is kept.
    QueryPerformanceCounter(&start);
    const unsigned long long ticksAtStart = CycleClockNow();
    const LONGLONG span = frequency.QuadPart / 50;
    unsigned long long ticks = 0;
    do {
        ticks = CycleClockNow();
        QueryPerformanceCounter(&now);
    } while (now.QuadPart - start.QuadPart < span);
    const double seconds = double(now.QuadPart - start.QuadPart) / double(frequency.QuadPart);
    return ticks > ticksAtStart ? double(ticks - ticksAtStart) / seconds : 0;
}

}  // namespace

double CycleClockTicksPerSecond() {
    // One figure for the process: the rate does not change while it runs.
    static double ticksPerSecond = 0;
    if (ticksPerSecond == 0) {
        ticksPerSecond = Measure();
    }
    return ticksPerSecond;
}
