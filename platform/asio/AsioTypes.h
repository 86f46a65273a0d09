#pragma once
// The ASIO types, constants and structures, declared by the project itself. Layouts follow the
// 32-bit Windows ABI that every ASIO driver is built against: long and pointers are 4 bytes and a
// double is 8-byte aligned inside a structure. The static_asserts below pin what drivers built by
// others rely on.

#include <cstddef>

typedef long ASIOBool;
const ASIOBool ASIOFalse = 0;
const ASIOBool ASIOTrue = 1;

typedef long ASIOError;
const ASIOError ASE_OK = 0;
const ASIOError ASE_SUCCESS = 0x3f4847a0;
const ASIOError ASE_NotPresent = -1000;
const ASIOError ASE_HWMalfunction = -999;
const ASIOError ASE_InvalidParameter = -998;
const ASIOError ASE_InvalidMode = -997;
const ASIOError ASE_SPNotAdvancing = -996;
const ASIOError ASE_NoClock = -995;
const ASIOError ASE_NoMemory = -994;

typedef double ASIOSampleRate;

struct ASIOSamples {
    unsigned long hi;
    unsigned long lo;
};

struct ASIOTimeStamp {
    unsigned long hi;
    unsigned long lo;
};

typedef long ASIOSampleType;
const ASIOSampleType ASIOSTInt16MSB = 0;
const ASIOSampleType ASIOSTInt24MSB = 1;
const ASIOSampleType ASIOSTInt32MSB = 2;
const ASIOSampleType ASIOSTFloat32MSB = 3;
const ASIOSampleType ASIOSTFloat64MSB = 4;
const ASIOSampleType ASIOSTInt32MSB16 = 8;
const ASIOSampleType ASIOSTInt32MSB18 = 9;
const ASIOSampleType ASIOSTInt32MSB20 = 10;
const ASIOSampleType ASIOSTInt32MSB24 = 11;
const ASIOSampleType ASIOSTInt16LSB = 16;
const ASIOSampleType ASIOSTInt24LSB = 17;
const ASIOSampleType ASIOSTInt32LSB = 18;
const ASIOSampleType ASIOSTFloat32LSB = 19;
const ASIOSampleType ASIOSTFloat64LSB = 20;
const ASIOSampleType ASIOSTInt32LSB16 = 24;
const ASIOSampleType ASIOSTInt32LSB18 = 25;
const ASIOSampleType ASIOSTInt32LSB20 = 26;
const ASIOSampleType ASIOSTInt32LSB24 = 27;
const ASIOSampleType ASIOSTDSDInt8LSB1 = 32;
const ASIOSampleType ASIOSTDSDInt8MSB1 = 33;
const ASIOSampleType ASIOSTDSDInt8NER8 = 40;

struct ASIODriverInfo {
    long asioVersion;
    long driverVersion;
    char name[32];
    char errorMessage[124];
    void* sysRef;
};

struct ASIOChannelInfo {
    long channel;
    ASIOBool isInput;
    ASIOBool isActive;
    long channelGroup;
    ASIOSampleType type;
    char name[32];
};

struct ASIOBufferInfo {
    ASIOBool isInput;
    long channelNum;
    void* buffers[2];
};

struct ASIOClockSource {
    long index;
    long associatedChannel;
    long associatedGroup;
    ASIOBool isCurrentSource;
    char name[32];
};

enum AsioTimeInfoFlags {
    kSystemTimeValid = 1,
    kSamplePositionValid = 1 << 1,
    kSampleRateValid = 1 << 2,
    kSpeedValid = 1 << 3,
    kSampleRateChanged = 1 << 4,
    kClockSourceChanged = 1 << 5
};

struct AsioTimeInfo {
    double speed;
    ASIOTimeStamp systemTime;
    ASIOSamples samplePosition;
    ASIOSampleRate sampleRate;
    unsigned long flags;
    char reserved[12];
};

enum ASIOTimeCodeFlags {
    kTcValid = 1,
    kTcRunning = 1 << 1,
    kTcReverse = 1 << 2,
    kTcOnspeed = 1 << 3,
    kTcStill = 1 << 4,
    kTcSpeedValid = 1 << 8
};

struct ASIOTimeCode {
    double speed;
    ASIOSamples timeCodeSamples;
    unsigned long flags;
    char future[64];
};

struct ASIOTime {
    long reserved[4];
    AsioTimeInfo timeInfo;
    ASIOTimeCode timeCode;
};

// The host's callbacks, which the driver calls.
struct ASIOCallbacks {
    // Thread: the driver's, once per block. Real time: yes (no lock, no allocation, no system
    // call), for this and bufferSwitchTimeInfo.
    void(__cdecl* bufferSwitch)(long doubleBufferIndex, ASIOBool directProcess);
    // Thread: any (the driver's inside a block, too), for this and asioMessage. Real time: yes (no
    // lock, no allocation; at most a message posted to the host's own thread, which carries out
    // anything more).
    void(__cdecl* sampleRateDidChange)(ASIOSampleRate sRate);
    long(__cdecl* asioMessage)(long selector, long value, void* message, double* opt);
    ASIOTime*(__cdecl* bufferSwitchTimeInfo)(ASIOTime* params, long doubleBufferIndex,
                                             ASIOBool directProcess);
};

enum {
    kAsioSelectorSupported = 1,
    kAsioEngineVersion,
    kAsioResetRequest,
    kAsioBufferSizeChange,
    kAsioResyncRequest,
    kAsioLatenciesChanged,
    kAsioSupportsTimeInfo,
    kAsioSupportsTimeCode,
    kAsioMMCCommand,
    kAsioSupportsInputMonitor,
    kAsioSupportsInputGain,
    kAsioSupportsInputMeter,
    kAsioSupportsOutputGain,
    kAsioSupportsOutputMeter,
    kAsioOverload
};

static_assert(sizeof(long) == 4 && sizeof(void*) == 4, "ASIO is declared for 32-bit Windows");
static_assert(sizeof(ASIOSamples) == 8 && sizeof(ASIOTimeStamp) == 8, "ASIOSamples layout");
static_assert(sizeof(ASIODriverInfo) == 168, "ASIODriverInfo layout");
static_assert(offsetof(ASIODriverInfo, errorMessage) == 40, "ASIODriverInfo layout");
static_assert(offsetof(ASIODriverInfo, sysRef) == 164, "ASIODriverInfo layout");
static_assert(sizeof(ASIOChannelInfo) == 52, "ASIOChannelInfo layout");
static_assert(offsetof(ASIOChannelInfo, type) == 16, "ASIOChannelInfo layout");
static_assert(sizeof(ASIOBufferInfo) == 16, "ASIOBufferInfo layout");
static_assert(offsetof(ASIOBufferInfo, buffers) == 8, "ASIOBufferInfo layout");
static_assert(sizeof(ASIOClockSource) == 48, "ASIOClockSource layout");
static_assert(sizeof(AsioTimeInfo) == 48, "AsioTimeInfo layout");
static_assert(offsetof(AsioTimeInfo, samplePosition) == 16, "AsioTimeInfo layout");
static_assert(offsetof(AsioTimeInfo, flags) == 32, "AsioTimeInfo layout");
static_assert(sizeof(ASIOTimeCode) == 88, "ASIOTimeCode layout");
static_assert(sizeof(ASIOTime) == 152, "ASIOTime layout");
static_assert(offsetof(ASIOTime, timeInfo) == 16, "ASIOTime layout");
static_assert(offsetof(ASIOTime, timeCode) == 64, "ASIOTime layout");
static_assert(sizeof(ASIOCallbacks) == 16, "ASIOCallbacks layout");
