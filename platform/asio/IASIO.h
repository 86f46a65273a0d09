#pragma once
// The ASIO driver interface. The IUnknown methods are __stdcall like all of COM; the driver's own
// methods use the C++ member calling convention of 32-bit Windows (__thiscall), which is what a
// plain virtual member function gets from both MSVC and g++ for mingw-w64. Declaring them
// __stdcall would crash real drivers inside init. g++ for Linux (wineg++, for a driver that runs
// as a Wine-native library) gives member functions the C convention instead, so every method
// and every override carries ASIO_METHOD, which says __thiscall there.

#include <unknwn.h>

#if defined(__WINE__)
#define ASIO_METHOD __attribute__((thiscall))
#else
#define ASIO_METHOD
#endif

#include "asio/AsioTypes.h"

// Thread: host (the thread that created the driver), for every method but the two marked. Real
// time: no.
struct IASIO : public IUnknown {
    virtual ASIOBool ASIO_METHOD init(void* sysHandle) = 0;
    virtual void ASIO_METHOD getDriverName(char* name) = 0;
    virtual long ASIO_METHOD getDriverVersion() = 0;
    virtual void ASIO_METHOD getErrorMessage(char* string) = 0;
    virtual ASIOError ASIO_METHOD start() = 0;
    virtual ASIOError ASIO_METHOD stop() = 0;
    virtual ASIOError ASIO_METHOD getChannels(long* numInputChannels, long* numOutputChannels) = 0;
    virtual ASIOError ASIO_METHOD getLatencies(long* inputLatency, long* outputLatency) = 0;
    virtual ASIOError ASIO_METHOD getBufferSize(long* minSize, long* maxSize, long* preferredSize,
                                                long* granularity) = 0;
    virtual ASIOError ASIO_METHOD canSampleRate(ASIOSampleRate sampleRate) = 0;
    virtual ASIOError ASIO_METHOD getSampleRate(ASIOSampleRate* sampleRate) = 0;
    virtual ASIOError ASIO_METHOD setSampleRate(ASIOSampleRate sampleRate) = 0;
    virtual ASIOError ASIO_METHOD getClockSources(ASIOClockSource* clocks, long* numSources) = 0;
    virtual ASIOError ASIO_METHOD setClockSource(long reference) = 0;
    // Thread: host, or the driver's own inside a block. Real time: yes (no lock, no allocation, no
    // system call).
    virtual ASIOError ASIO_METHOD getSamplePosition(ASIOSamples* sPos, ASIOTimeStamp* tStamp) = 0;
    virtual ASIOError ASIO_METHOD getChannelInfo(ASIOChannelInfo* info) = 0;
    virtual ASIOError ASIO_METHOD createBuffers(ASIOBufferInfo* bufferInfos, long numChannels,
                                                long bufferSize, ASIOCallbacks* callbacks) = 0;
    virtual ASIOError ASIO_METHOD disposeBuffers() = 0;
    virtual ASIOError ASIO_METHOD controlPanel() = 0;
    virtual ASIOError ASIO_METHOD future(long selector, void* opt) = 0;
    // Thread: the driver's own, inside a block. Real time: yes (no lock, no allocation, no system
    // call).
    virtual ASIOError ASIO_METHOD outputReady() = 0;
};
