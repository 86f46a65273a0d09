/*
 * Every host call in this layer runs through one shared pointer to the accepted driver. ASIOInit
 * takes the driver list's current driver, initialises it and stores it once its init has answered
 * ASIOTrue. From then on a call goes straight to that driver and its answer comes back unchanged.
 * ASIOExit, a new ASIOInit and ForgetActiveDriver clear the pointer, so the order is: load a
 * driver in the list, ASIOInit, the other calls, ASIOExit.
 */
#include "asio/host/AsioHost.h"

#include "asio/AsioText.h"

namespace {

// The driver that ASIOInit accepted. Null before ASIOInit, after a failed init and after ASIOExit;
// every call then answers ASE_NotPresent.
IASIO* activeDriver = nullptr;

}  // namespace

// Called by the driver list whenever it releases an instance, so that no call reaches a driver
// that is gone, also when a second loadAsioDriver replaces an initialised one.
void ForgetActiveDriver() {
    activeDriver = nullptr;
}

ASIOError ASIOInit(ASIODriverInfo* info) {
    // Cleared before anything can fail, so that each early return below leaves no driver from an
    // earlier ASIOInit in use.
    activeDriver = nullptr;
    IASIO* driver = asioDrivers != nullptr ? asioDrivers->currentDriver() : nullptr;
    if (driver == nullptr) {
        // info may still be null here, because the driver is looked up first: a null info answers
        // ASE_NotPresent without a loaded driver and ASE_InvalidParameter with one.
        if (info != nullptr) {
            CopyAsioText(info->name, "No ASIO Driver", sizeof(info->name));
            CopyAsioText(info->errorMessage, "Driver not yet loaded", sizeof(info->errorMessage));
        }
        return ASE_NotPresent;
    }
    if (info == nullptr) {
        return ASE_InvalidParameter;
    }
    // Zero-filled, so that a driver that writes nothing leaves an empty name. The copy into info
    // is then bounded by the size of info's own field.
    char name[32] = {};
    driver->getDriverName(name);
    CopyAsioText(info->name, name, sizeof(info->name));
    info->driverVersion = driver->getDriverVersion();
    // Name and version are filled in before this call, so the caller has them even when init
    // fails.
    if (driver->init(info->sysRef) != ASIOTrue) {
        char message[124] = {};
        driver->getErrorMessage(message);
        CopyAsioText(info->errorMessage, message, sizeof(info->errorMessage));
        // The list keeps the instance; removeCurrentDriver releases it.
        return ASE_NotPresent;
    }
    // A fixed text; the driver is asked for a message only when its init fails.
    CopyAsioText(info->errorMessage, "No ASIO Driver Error", sizeof(info->errorMessage));
    activeDriver = driver;
    return ASE_OK;
}

ASIOError ASIOExit() {
    // After a failed ASIOInit the pointer is null, so this call releases nothing and still answers
    // ASE_OK, as does a second ASIOExit.
    if (activeDriver != nullptr) {
        // Cleared before the list releases the instance, so the pointer never outlives it.
        activeDriver = nullptr;
        if (asioDrivers != nullptr) {
            asioDrivers->removeCurrentDriver();
        }
    }
    return ASE_OK;
}

ASIOError ASIOStart() {
    return activeDriver != nullptr ? activeDriver->start() : ASE_NotPresent;
}

ASIOError ASIOStop() {
    return activeDriver != nullptr ? activeDriver->stop() : ASE_NotPresent;
}

ASIOError ASIOGetChannels(long* numInputChannels, long* numOutputChannels) {
    if (activeDriver == nullptr) {
        *numInputChannels = *numOutputChannels = 0;
        return ASE_NotPresent;
    }
    return activeDriver->getChannels(numInputChannels, numOutputChannels);
}

ASIOError ASIOGetLatencies(long* inputLatency, long* outputLatency) {
    if (activeDriver == nullptr) {
        *inputLatency = *outputLatency = 0;
        return ASE_NotPresent;
    }
    return activeDriver->getLatencies(inputLatency, outputLatency);
}

ASIOError ASIOGetBufferSize(long* minSize, long* maxSize, long* preferredSize, long* granularity) {
    if (activeDriver == nullptr) {
        *minSize = *maxSize = *preferredSize = *granularity = 0;
        return ASE_NotPresent;
    }
    return activeDriver->getBufferSize(minSize, maxSize, preferredSize, granularity);
}

ASIOError ASIOCanSampleRate(ASIOSampleRate sampleRate) {
    return activeDriver != nullptr ? activeDriver->canSampleRate(sampleRate) : ASE_NotPresent;
}

ASIOError ASIOGetSampleRate(ASIOSampleRate* currentRate) {
    // Without a driver, currentRate is left as it was; the caller must check the answer before
    // reading it.
    return activeDriver != nullptr ? activeDriver->getSampleRate(currentRate) : ASE_NotPresent;
}

ASIOError ASIOSetSampleRate(ASIOSampleRate sampleRate) {
    return activeDriver != nullptr ? activeDriver->setSampleRate(sampleRate) : ASE_NotPresent;
}

ASIOError ASIOGetClockSources(ASIOClockSource* clocks, long* numSources) {
    if (activeDriver == nullptr) {
        *numSources = 0;
        return ASE_NotPresent;
    }
    return activeDriver->getClockSources(clocks, numSources);
}

ASIOError ASIOSetClockSource(long reference) {
    return activeDriver != nullptr ? activeDriver->setClockSource(reference) : ASE_NotPresent;
}

ASIOError ASIOGetSamplePosition(ASIOSamples* sPos, ASIOTimeStamp* tStamp) {
    return activeDriver != nullptr ? activeDriver->getSamplePosition(sPos, tStamp)
                                   : ASE_NotPresent;
}

ASIOError ASIOGetChannelInfo(ASIOChannelInfo* info) {
    return activeDriver != nullptr ? activeDriver->getChannelInfo(info) : ASE_NotPresent;
}

ASIOError ASIOCreateBuffers(ASIOBufferInfo* bufferInfos, long numChannels, long bufferSize,
                            ASIOCallbacks* callbacks) {
    if (activeDriver == nullptr) {
        // A null bufferInfos or a numChannels of 0 or less skips the loop; the answer is the same.
        for (long i = 0; bufferInfos != nullptr && i < numChannels; ++i) {
            bufferInfos[i].buffers[0] = bufferInfos[i].buffers[1] = nullptr;
        }
        return ASE_NotPresent;
    }
    return activeDriver->createBuffers(bufferInfos, numChannels, bufferSize, callbacks);
}

ASIOError ASIODisposeBuffers() {
    return activeDriver != nullptr ? activeDriver->disposeBuffers() : ASE_NotPresent;
}

ASIOError ASIOControlPanel() {
    return activeDriver != nullptr ? activeDriver->controlPanel() : ASE_NotPresent;
}

ASIOError ASIOFuture(long selector, void* params) {
    return activeDriver != nullptr ? activeDriver->future(selector, params) : ASE_NotPresent;
}

ASIOError ASIOOutputReady() {
    return activeDriver != nullptr ? activeDriver->outputReady() : ASE_NotPresent;
}
