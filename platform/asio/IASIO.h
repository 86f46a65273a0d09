#pragma once
// The ASIO driver interface. The IUnknown methods are __stdcall like all of COM; the driver's own
// methods use the C++ member calling convention of 32-bit Windows (__thiscall), which is what a
// plain virtual member function gets from both MSVC and g++ for mingw-w64. Declaring them
// __stdcall would crash real drivers inside init.

#include <unknwn.h>

#include "asio/AsioTypes.h"

// Thread: host (the thread that created the driver), for every method but the two marked. Real
// time: no.
struct IASIO : public IUnknown {
    virtual ASIOBool init(void* sysHandle) = 0;
    virtual void getDriverName(char* name) = 0;
    virtual long getDriverVersion() = 0;
    virtual void getErrorMessage(char* string) = 0;
    virtual ASIOError start() = 0;
    virtual ASIOError stop() = 0;
    virtual ASIOError getChannels(long* numInputChannels, long* numOutputChannels) = 0;
    virtual ASIOError getLatencies(long* inputLatency, long* outputLatency) = 0;
    virtual ASIOError getBufferSize(long* minSize, long* maxSize, long* preferredSize,
                                    long* granularity) = 0;
    virtual ASIOError canSampleRate(ASIOSampleRate sampleRate) = 0;
    virtual ASIOError getSampleRate(ASIOSampleRate* sampleRate) = 0;
    virtual ASIOError setSampleRate(ASIOSampleRate sampleRate) = 0;
    virtual ASIOError getClockSources(ASIOClockSource* clocks, long* numSources) = 0;
    virtual ASIOError setClockSource(long reference) = 0;
    // Thread: host, or the driver's own inside a block. Real time: yes (no lock, no allocation, no
    // system call).
    virtual ASIOError getSamplePosition(ASIOSamples* sPos, ASIOTimeStamp* tStamp) = 0;
    virtual ASIOError getChannelInfo(ASIOChannelInfo* info) = 0;
    virtual ASIOError createBuffers(ASIOBufferInfo* bufferInfos, long numChannels, long bufferSize,
                                    ASIOCallbacks* callbacks) = 0;
    virtual ASIOError disposeBuffers() = 0;
    virtual ASIOError controlPanel() = 0;
    virtual ASIOError future(long selector, void* opt) = 0;
    // Thread: the driver's own, inside a block. Real time: yes (no lock, no allocation, no system
    // call).
    virtual ASIOError outputReady() = 0;
};
