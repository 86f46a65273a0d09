/*
 * Keeps a copy of the host's callback table and makes the driver's calls through it. Set settles
 * once which block callback applies, so DeliverBlock only reads that decision. Reset requests and
 * latency messages first ask whether the host supports them; the held-back question goes out
 * directly and is judged by its answer.
 */
#include "asio/driver/HostCallbacks.h"

#include "asio/HeldBackMessage.h"
#include "asio/driver/DriverClock.h"

HostCallbacks::HostCallbacks() : table{}, useTimeInfo(false), timeInfo{} {}

void HostCallbacks::Set(const ASIOCallbacks& callbacks) {
    table = callbacks;
    // The operand order matters: both null checks come before the calls that rely on them. A host
    // that knows the selector but answers 0 to kAsioSupportsTimeInfo gets bufferSwitch.
    useTimeInfo = table.bufferSwitchTimeInfo != nullptr && table.asioMessage != nullptr &&
                  table.asioMessage(kAsioSelectorSupported, kAsioSupportsTimeInfo, nullptr,
                                    nullptr) == 1 &&
                  table.asioMessage(kAsioSupportsTimeInfo, 0, nullptr, nullptr) == 1;
}

void HostCallbacks::Clear() {
    table = ASIOCallbacks{};
    useTimeInfo = false;
}

void HostCallbacks::DeliverBlock(long half, long long samplePosition, long long systemTime,
                                 double rate) {
    if (useTimeInfo) {
        // The host gets a pointer to this record, so starting from zero keeps anything it wrote
        // there during one block out of the next.
        timeInfo = ASIOTime{};
        timeInfo.timeInfo.speed = 1.0;
        SplitAsio64(systemTime, &timeInfo.timeInfo.systemTime.hi,
                    &timeInfo.timeInfo.systemTime.lo);
        SplitAsio64(samplePosition, &timeInfo.timeInfo.samplePosition.hi,
                    &timeInfo.timeInfo.samplePosition.lo);
        timeInfo.timeInfo.sampleRate = rate;
        timeInfo.timeInfo.flags = kSystemTimeValid | kSamplePositionValid | kSampleRateValid;
        table.bufferSwitchTimeInfo(&timeInfo, half, ASIOFalse);
    } else if (table.bufferSwitch != nullptr) {
        table.bufferSwitch(half, ASIOFalse);
    }
}

long HostCallbacks::AskHeldBackFrames(long frames) {
    long held = -1;
    if (table.asioMessage == nullptr) {
        return -1;
    }
    // The answer comes back through held, not the return value. With frames 256, a held of 256 is
    // passed on and 300 becomes -1.
    table.asioMessage(kAsioHeldBackFrames, 0, &held, nullptr);
    // A host that does not know the question left it alone; a count out of range is no answer.
    return held >= 0 && held <= frames ? held : -1;
}

bool HostCallbacks::RequestReset() {
    if (table.asioMessage == nullptr ||
        table.asioMessage(kAsioSelectorSupported, kAsioResetRequest, nullptr, nullptr) != 1) {
        return false;
    }
    return table.asioMessage(kAsioResetRequest, 0, nullptr, nullptr) == 1;
}

void HostCallbacks::AnnounceLatencyChange() {
    if (table.asioMessage != nullptr &&
        table.asioMessage(kAsioSelectorSupported, kAsioLatenciesChanged, nullptr, nullptr) == 1) {
        table.asioMessage(kAsioLatenciesChanged, 0, nullptr, nullptr);
    }
}
