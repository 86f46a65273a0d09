/*
 * Puts free functions in front of the one driver instance that asioDrivers holds. ASIOInit
 * initialises that instance and publishes it in activeDriver; the forwarding functions load this
 * pointer once and either hand back the driver's own answer or return ASE_NotPresent. A driver
 * must therefore be loaded first, then accepted by ASIOInit, before a call can reach it. ASIOExit
 * releases it through the list, while ASIOAbandonDriver drops it unreleased.
 */
#include "asio/host/AsioHost.h"

#include "asio/AsioText.h"

#include <atomic>

namespace {

// The driver that ASIOInit accepted. Null before ASIOInit, after a failed init, after ASIOExit
// and once the driver was abandoned; every call then answers ASE_NotPresent. Read once per call:
// another thread may abandon the driver meanwhile.
std::atomic<IASIO*> activeDriver(nullptr);

// Counts the drivers abandoned so far: a driver whose init returns after it was abandoned is not
// taken up.
std::atomic<unsigned long> abandonedDrivers(0);

// The acquire load pairs with the store in ASIOInit: a thread that sees the pointer also sees what
// the initialising thread wrote before publishing it.
IASIO* ActiveDriver() {
    return activeDriver.load(std::memory_order_acquire);
}

}  // namespace

// Called by the driver list whenever it releases an instance, so that no call reaches a driver
// that is gone, also when a second loadAsioDriver replaces an initialised one.
void ForgetActiveDriver() {
    activeDriver = nullptr;
}

ASIOError ASIOInit(ASIODriverInfo* info) {
    // Cleared before the first early return, so a failed init leaves no earlier driver active;
    // while init runs, the forwarding functions answer ASE_NotPresent.
    activeDriver = nullptr;
    // Taken before the driver pointer is read, so that an abandon between here and the comparison
    // below shows. If the count is 0 here and the driver is abandoned during its init, the
    // comparison finds 1 and the driver is not published.
    const unsigned long abandonedBefore = abandonedDrivers.load();
    IASIO* driver = asioDrivers != nullptr ? asioDrivers->currentDriver() : nullptr;
    // Tested before info, so a null info without a driver gives ASE_NotPresent, not
    // ASE_InvalidParameter.
    if (driver == nullptr) {
        if (info != nullptr) {
            CopyAsioText(info->name, "No ASIO Driver", sizeof(info->name));
            CopyAsioText(info->errorMessage, "Driver not yet loaded", sizeof(info->errorMessage));
        }
        return ASE_NotPresent;
    }
    if (info == nullptr) {
        return ASE_InvalidParameter;
    }
    // The driver writes into a zeroed local, so one that writes nothing leaves an empty text to
    // copy. Name and version are filled in before init and therefore stay in info when init fails.
    char name[32] = {};
    driver->getDriverName(name);
    CopyAsioText(info->name, name, sizeof(info->name));
    info->driverVersion = driver->getDriverVersion();
    // init answers an ASIOBool, not an ASIOError: success is ASIOTrue, whereas ASE_OK is 0.
    if (driver->init(info->sysRef) != ASIOTrue) {
        char message[124] = {};
        driver->getErrorMessage(message);
        CopyAsioText(info->errorMessage, message, sizeof(info->errorMessage));
        // The list keeps the instance; removeCurrentDriver releases it.
        return ASE_NotPresent;
    }
    CopyAsioText(info->errorMessage, "No ASIO Driver Error", sizeof(info->errorMessage));
    if (abandonedDrivers.load() != abandonedBefore) {
        return ASE_NotPresent;
    }
    activeDriver = driver;
    return ASE_OK;
}

void ASIOAbandonDriver() {
    // Raising the count is what reaches an ASIOInit still waiting inside the driver's init:
    // activeDriver is already null then, so clearing it alone would tell that call nothing.
    abandonedDrivers.fetch_add(1);
    activeDriver = nullptr;
    if (asioDrivers != nullptr) {
        asioDrivers->abandonCurrentDriver();
    }
}

ASIOError ASIOExit() {
    // The exchange reads and clears in one step, so of two overlapping calls only one goes on to
    // release the driver. After a failed init or an abandon it finds null, releases nothing and
    // still answers ASE_OK.
    if (activeDriver.exchange(nullptr) != nullptr) {
        if (asioDrivers != nullptr) {
            asioDrivers->removeCurrentDriver();
        }
    }
    return ASE_OK;
}

ASIOError ASIOStart() {
    IASIO* driver = ActiveDriver();
    return driver != nullptr ? driver->start() : ASE_NotPresent;
}

ASIOError ASIOStop() {
    IASIO* driver = ActiveDriver();
    return driver != nullptr ? driver->stop() : ASE_NotPresent;
}

ASIOError ASIOGetChannels(long* numInputChannels, long* numOutputChannels) {
    IASIO* driver = ActiveDriver();
    // Both pointers must be valid even without a driver, because the zeros are written through
    // them.
    if (driver == nullptr) {
        *numInputChannels = *numOutputChannels = 0;
        return ASE_NotPresent;
    }
    return driver->getChannels(numInputChannels, numOutputChannels);
}

ASIOError ASIOGetLatencies(long* inputLatency, long* outputLatency) {
    IASIO* driver = ActiveDriver();
    if (driver == nullptr) {
        *inputLatency = *outputLatency = 0;
        return ASE_NotPresent;
    }
    return driver->getLatencies(inputLatency, outputLatency);
}

ASIOError ASIOGetBufferSize(long* minSize, long* maxSize, long* preferredSize, long* granularity) {
    IASIO* driver = ActiveDriver();
    if (driver == nullptr) {
        *minSize = *maxSize = *preferredSize = *granularity = 0;
        return ASE_NotPresent;
    }
    return driver->getBufferSize(minSize, maxSize, preferredSize, granularity);
}

ASIOError ASIOCanSampleRate(ASIOSampleRate sampleRate) {
    IASIO* driver = ActiveDriver();
    return driver != nullptr ? driver->canSampleRate(sampleRate) : ASE_NotPresent;
}

ASIOError ASIOGetSampleRate(ASIOSampleRate* currentRate) {
    IASIO* driver = ActiveDriver();
    // Without a driver currentRate is left untouched, so the caller has to look at the result
    // before using the rate.
    return driver != nullptr ? driver->getSampleRate(currentRate) : ASE_NotPresent;
}

ASIOError ASIOSetSampleRate(ASIOSampleRate sampleRate) {
    IASIO* driver = ActiveDriver();
    return driver != nullptr ? driver->setSampleRate(sampleRate) : ASE_NotPresent;
}

ASIOError ASIOGetClockSources(ASIOClockSource* clocks, long* numSources) {
    IASIO* driver = ActiveDriver();
    // A count of 0 keeps a caller that loops over the sources from reading clocks, which is not
    // written here.
    if (driver == nullptr) {
        *numSources = 0;
        return ASE_NotPresent;
    }
    return driver->getClockSources(clocks, numSources);
}

ASIOError ASIOSetClockSource(long reference) {
    IASIO* driver = ActiveDriver();
    return driver != nullptr ? driver->setClockSource(reference) : ASE_NotPresent;
}

ASIOError ASIOGetSamplePosition(ASIOSamples* sPos, ASIOTimeStamp* tStamp) {
    IASIO* driver = ActiveDriver();
    return driver != nullptr ? driver->getSamplePosition(sPos, tStamp) : ASE_NotPresent;
}

ASIOError ASIOGetChannelInfo(ASIOChannelInfo* info) {
    IASIO* driver = ActiveDriver();
    return driver != nullptr ? driver->getChannelInfo(info) : ASE_NotPresent;
}

ASIOError ASIOCreateBuffers(ASIOBufferInfo* bufferInfos, long numChannels, long bufferSize,
                            ASIOCallbacks* callbacks) {
    IASIO* driver = ActiveDriver();
    if (driver == nullptr) {
        // A null array or a channel count of 0 or less skips the loop. With numChannels 2, entries
        // 0 and 1 lose both buffer pointers and keep their other members.
        for (long i = 0; bufferInfos != nullptr && i < numChannels; ++i) {
            bufferInfos[i].buffers[0] = bufferInfos[i].buffers[1] = nullptr;
        }
        return ASE_NotPresent;
    }
    return driver->createBuffers(bufferInfos, numChannels, bufferSize, callbacks);
}

ASIOError ASIODisposeBuffers() {
    IASIO* driver = ActiveDriver();
    return driver != nullptr ? driver->disposeBuffers() : ASE_NotPresent;
}

ASIOError ASIOControlPanel() {
    IASIO* driver = ActiveDriver();
    return driver != nullptr ? driver->controlPanel() : ASE_NotPresent;
}

ASIOError ASIOFuture(long selector, void* params) {
    IASIO* driver = ActiveDriver();
    // The selector decides what params points to, so it is passed on unexamined.
    return driver != nullptr ? driver->future(selector, params) : ASE_NotPresent;
}

ASIOError ASIOOutputReady() {
    IASIO* driver = ActiveDriver();
    // Drivers without this optional call also answer ASE_NotPresent, so the result alone does not
    // tell a host whether a driver is active.
    return driver != nullptr ? driver->outputReady() : ASE_NotPresent;
}
