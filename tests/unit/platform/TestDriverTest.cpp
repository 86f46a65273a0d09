// The test driver itself: every later test trusts what it reports, so its streaming, its records
// and its fault detection are checked here against a small host written for the purpose.

#include <doctest/doctest.h>

#include <cstring>

#include "tests/support/TestSupport.h"
#include "asio/IASIO.h"

namespace {

// The fixture zeroes the host, so CB_CopyInput0ToOutput1, the first value, is the mode of each
// test that sets none.
enum CallbackMode {
    CB_CopyInput0ToOutput1,
    CB_WriteOutsideBuffers,
    CB_HoldFirstBlock,
    CB_HoldBlocksInStop  // a block that begins once stopCalled is set is held like the first
};

// The host side of the driver's callbacks; the callbacks are plain functions, so they find it
// here.
struct Host {
    ASIOBufferInfo infos[4];  // inputs 0 and 1, outputs 0 and 1
    long size;
    CallbackMode mode;
    // The two counters are raised before a block is processed, so their sum is the number of
    // blocks begun, whichever callback the driver uses.
    volatile long switches;
    volatile long timeInfos;
    volatile long messagesAtBlock;
    HANDLE entered;   // set when the held block has begun
    HANDLE release;   // the held block waits for it
    volatile long heldBlockFinished;
    volatile long stopCalled;        // set by the test just before it calls stop
    volatile long blocksBegunInStop;
};
Host host;

// Both block callbacks end here. Samples are taken as four bytes wide, so a block of 64 frames is
// 256 bytes per channel.
void Process(long index) {
    unsigned char* out0 = static_cast<unsigned char*>(host.infos[2].buffers[index]);
    unsigned char* out1 = static_cast<unsigned char*>(host.infos[3].buffers[index]);
    unsigned char* in1 = static_cast<unsigned char*>(host.infos[1].buffers[index]);
    switch (host.mode) {
    case CB_CopyInput0ToOutput1:
        std::memcpy(out1, host.infos[0].buffers[index], host.size * 4);
        break;
    // Two stray bytes in each block, on different channels: three blocks give the six violations
    // the test expects.
    case CB_WriteOutsideBuffers:
        out0[host.size * 4] = 0;  // one byte past the end
        in1[-1] = 0;              // one byte before the start
        break;
    case CB_HoldFirstBlock:
        // The callback has already counted this block, so the sum is 1 in the first block and
        // larger in later ones, which run unheld.
        if (host.switches + host.timeInfos == 1) {
            SetEvent(host.entered);
            WaitForSingleObject(host.release, INFINITE);
            // The block runs on for 50 ms after its release. A disposeBuffers that did not wait
            // would return with heldBlockFinished still 0.
            Sleep(50);
            host.heldBlockFinished = 1;
        }
        break;
    case CB_HoldBlocksInStop:
        if (host.stopCalled) {
            InterlockedIncrement(&host.blocksBegunInStop);
            SetEvent(host.entered);
            // The limit keeps a driver whose stop waits for the block from hanging the test: after
            // 10 s the block finishes, and the test then finds heldBlockFinished set too early.
            WaitForSingleObject(host.release, 10000);
            host.heldBlockFinished = 1;
        }
        break;
    }
}

void __cdecl OnBufferSwitch(long index, ASIOBool) {
    InterlockedIncrement(&host.switches);
    Process(index);
}

void __cdecl OnRateChange(ASIOSampleRate) {}

// The answer carries the question back: selector times 10, plus 1 if the value is the block size.
// With 64 frames, selector 3 and value 64 give 31, any other value 30.
long __cdecl OnMessage(long selector, long value, void*, double*) {
    host.messagesAtBlock = host.switches + host.timeInfos;
    return selector * 10 + (value == host.size ? 1 : 0);
}

ASIOTime* __cdecl OnTimeInfo(ASIOTime* time, long index, ASIOBool) {
    InterlockedIncrement(&host.timeInfos);
    Process(index);
    return time;
}

ASIOCallbacks callbacks = {OnBufferSwitch, OnRateChange, OnMessage, OnTimeInfo};

// Must be the hash the driver records for each output, since the tests compare the two. unsigned
// long has 32 bits on Windows, so the product wraps modulo 2^32 as 32-bit FNV-1a needs.
unsigned long Fnv1a(const unsigned char* bytes, long count) {
    unsigned long hash = 2166136261UL;
    for (long i = 0; i < count; ++i) {
        hash = (hash ^ bytes[i]) * 16777619UL;
    }
    return hash;
}

// session comes first because config and record are references into it and members are built in
// declaration order. The record belongs to the session, so it can be read after the driver is
// gone.
struct DriverFixture {
    TestDriverSession session;
    TestDriverConfig& config;
    TestDriverRecord& record;
    IASIO* driver;

    DriverFixture()
        : session(L"Kelvan Doubles Test"), config(session.config()), record(session.record()),
          driver(nullptr) {
        CoInitialize(nullptr);
        // Each fixture starts with counters, mode and flags at zero, since the callbacks share one
        // global host. The events are made after this, or their handles would be wiped.
        std::memset(&host, 0, sizeof(host));
        host.entered = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        host.release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        void* object = nullptr;
        // An ASIO driver's class id serves as its interface id too, so the pointer that comes back
        // is cast straight to IASIO.
        REQUIRE(CoCreateInstance(kTestDriverClassId, nullptr, CLSCTX_INPROC_SERVER,
                                 kTestDriverClassId, &object) == S_OK);
        driver = static_cast<IASIO*>(object);
        config.preferredSize = 64;
    }
    // A failed REQUIRE can leave a test in the middle of a stream, so the stream is ended before
    // the events its callbacks use are closed. driver is null when the test has released the last
    // reference itself.
    ~DriverFixture() {
        if (driver != nullptr) {
            driver->disposeBuffers();
            driver->Release();
        }
        CloseHandle(host.entered);
        CloseHandle(host.release);
        CoUninitialize();
    }

    // Takes the size from config, so tests change preferredSize before this call. The loop asks
    // for input 0, input 1, output 0 and output 1, the order Process relies on; the driver fills
    // in the buffer pointers.
    void CreateBuffers() {
        host.size = config.preferredSize;
        for (int i = 0; i < 4; ++i) {
            host.infos[i].isInput = i < 2 ? ASIOTrue : ASIOFalse;
            host.infos[i].channelNum = i % 2;
        }
        REQUIRE(driver->createBuffers(host.infos, 4, host.size, &callbacks) == ASE_OK);
    }

    // Waits (at most 10 s) until at least count blocks have completed.
    bool WaitForBlocks(long count) {
        for (int i = 0; i < 1000 && record.blockCount < count; ++i) {
            Sleep(10);
        }
        return record.blockCount >= count;
    }

    // The input signal of channel 0 as block b carries it.
    void ExpectedInput(long block, unsigned char* bytes) {
        for (long i = 0; i < host.size; ++i) {
            // The signal repeats after kTestSignalFrames. With 64 frames, frame 5 of block 2 is 2
            // * 64 + 5 = 133, less whole turns of the signal.
            long sample = (block * host.size + i) % kTestSignalFrames;
            std::memcpy(bytes + 4 * i, &config.inputSignal[0][4 * sample], 4);
        }
    }
};

}  // namespace

TEST_CASE("the driver streams exactly the configured blocks from a thread of its own") {
    struct StreamCase {
        const char* name;
        long pacing, useTimeInfo, firstBlockInsideStart;
    };
    const StreamCase cases[] = {
        {"paced, time info", TD_RealTime, 1, 0},
        {"paced, plain buffer switch", TD_RealTime, 0, 0},
        {"as fast as possible, first block inside start", TD_AsFastAsPossible, 1, 1},
        {"paced, plain, first block inside start", TD_RealTime, 0, 1},
    };
    for (const StreamCase& c : cases) {
        CAPTURE(c.name);
        DriverFixture f;
        f.config.pacing = c.pacing;
        f.config.useTimeInfo = c.useTimeInfo;
        f.config.firstBlockInsideStart = c.firstBlockInsideStart;
        f.config.blockCount = 6;
        f.CreateBuffers();
        REQUIRE(f.driver->start() == ASE_OK);
        if (c.firstBlockInsideStart) {
            CHECK(f.record.blockCount >= 1);
        }
        REQUIRE(f.WaitForBlocks(6));
        // Time for a seventh block to show up if the driver did not end at six; 64 frames last
        // about 1.5 ms at 44100 Hz.
        Sleep(50);
        CHECK(f.driver->stop() == ASE_OK);
        CHECK(f.driver->disposeBuffers() == ASE_OK);
        CHECK(f.record.blockCount == 6);
        CHECK(host.timeInfos == (c.useTimeInfo ? 6 : 0));
        CHECK(host.switches == (c.useTimeInfo ? 0 : 6));
        // Block 1, not block 0, which start may run on the test's own thread.
        DWORD driverThread = f.record.blocks[1].threadId;
        CHECK(driverThread != GetCurrentThreadId());
        CHECK((f.record.blocks[0].threadId == GetCurrentThreadId()) ==
              (c.firstBlockInsideStart != 0));
        for (int b = 0; b < 6; ++b) {
            CAPTURE(b);
            CHECK(f.record.blocks[b].bufferIndex == b % 2);
            if (b > 0) {
                CHECK(f.record.blocks[b].threadId == driverThread);
            }
            CHECK(f.record.blocks[b].afterStopReturned == 0);
        }
        CHECK(f.record.blocksAfterStop == 0);
        CHECK(f.record.guardViolations == 0);
    }
}

TEST_CASE("a paced driver never runs ahead of its block period") {
    DriverFixture f;
    f.config.preferredSize = 441;  // 10 ms at 44100 Hz
    f.CreateBuffers();
    LARGE_INTEGER frequency, before, after;
    QueryPerformanceFrequency(&frequency);
    // Read before start and after stop, so the measured time covers the whole stream and a delay
    // can only loosen the limit.
    QueryPerformanceCounter(&before);
    REQUIRE(f.driver->start() == ASE_OK);
    REQUIRE(f.WaitForBlocks(3));
    Sleep(100);
    f.driver->stop();
    QueryPerformanceCounter(&after);
    f.driver->disposeBuffers();
    // In periods of 10 ms. If 127 ms passed, that is 12.7 periods, cut to 12 below; blocks 0 to 12
    // were due, so up to 13 are allowed.
    double periods = static_cast<double>(after.QuadPart - before.QuadPart) /
                     static_cast<double>(frequency.QuadPart) / 0.01;
    // Block n is due n periods after start, so the count can lag but never lead the clock.
    CHECK(f.record.blockCount <= static_cast<long>(periods) + 1);
}

TEST_CASE("inputs carry the configured signal and the records show what the host wrote") {
    DriverFixture f;
    f.config.pacing = TD_AsFastAsPossible;
    f.config.blockCount = 5;
    f.CreateBuffers();
    REQUIRE(f.driver->start() == ASE_OK);
    REQUIRE(f.WaitForBlocks(5));
    f.driver->stop();
    f.driver->disposeBuffers();

    unsigned char expected[kTestMaxFrames * 4];
    for (long b = 0; b < 5; ++b) {
        CAPTURE(b);
        f.ExpectedInput(b, expected);
        const TestDriverBlockRecord& block = f.record.blocks[b];
        CHECK(block.writtenOutputs == 2);  // output 1 only
        // The default mode copies input 0 to output 1, so that output's hash and bytes must be the
        // input signal's, and output 0, not written, must differ.
        CHECK(block.outputHash[1] == Fnv1a(expected, host.size * 4));
        CHECK(block.outputHash[0] != block.outputHash[1]);
        CHECK(std::memcmp(f.record.outputs[b][1], expected, host.size * 4) == 0);
        CHECK(std::memcmp(f.record.outputs[b][0], expected, host.size * 4) != 0);
        CHECK(block.microseconds >= 0.0);
    }
    CHECK(f.record.guardViolations == 0);
}

TEST_CASE("writes outside the channel buffers count as guard violations") {
    DriverFixture f;
    f.config.pacing = TD_AsFastAsPossible;
    f.config.blockCount = 3;
    f.CreateBuffers();
    host.mode = CB_WriteOutsideBuffers;
    REQUIRE(f.driver->start() == ASE_OK);
    REQUIRE(f.WaitForBlocks(3));
    f.driver->stop();
    f.driver->disposeBuffers();
    CHECK(f.record.guardViolations == 6);
}

TEST_CASE("stop only signals; disposeBuffers waits for the callback that still runs") {
    DriverFixture f;
    f.CreateBuffers();
    host.mode = CB_HoldFirstBlock;
    REQUIRE(f.driver->start() == ASE_OK);
    REQUIRE(WaitForSingleObject(host.entered, 10000) == WAIT_OBJECT_0);
    // The first block is held until stop has returned: stop must not wait for it.
    CHECK(f.driver->stop() == ASE_OK);
    SetEvent(host.release);
    CHECK(f.driver->disposeBuffers() == ASE_OK);
    CHECK(host.heldBlockFinished == 1);
    CHECK(f.record.blockCount == 1);
    CHECK(f.record.blocksAfterStop == 0);
}

TEST_CASE("stopDuringBlock: stop returns once a block has begun, while that block still runs") {
    DriverFixture f;
    f.config.preferredSize = 512;  // real-time blocks 11.6 ms apart
    f.config.stopDuringBlock = 1;
    f.CreateBuffers();
    host.mode = CB_HoldBlocksInStop;
    REQUIRE(f.driver->start() == ASE_OK);
    REQUIRE(f.WaitForBlocks(2));
    // Set before stop is called; a block that began with the flag unset would run through unheld
    // and tell nothing.
    host.stopCalled = 1;
    CHECK(f.driver->stop() == ASE_OK);
    // The block began before stop returned; its callback may come a little later.
    CHECK(WaitForSingleObject(host.entered, 5000) == WAIT_OBJECT_0);
    // release is not set yet, so the block cannot have finished unless its 10 s wait ran out.
    CHECK(host.heldBlockFinished == 0);
    SetEvent(host.release);
    CHECK(f.driver->disposeBuffers() == ASE_OK);
    CHECK(host.blocksBegunInStop == 1);
    CHECK(host.heldBlockFinished == 1);
    CHECK(f.record.blocksAfterStop == 0);
}

TEST_CASE("blocks that begin after stop returned are counted") {
    DriverFixture f;
    f.config.pacing = TD_AsFastAsPossible;
    f.config.ignoreStop = 1;
    f.CreateBuffers();
    REQUIRE(f.driver->start() == ASE_OK);
    REQUIRE(f.WaitForBlocks(2));
    CHECK(f.driver->stop() == ASE_OK);
    long atStop = f.record.blockCount;
    REQUIRE(f.WaitForBlocks(atStop + 3));
    CHECK(f.driver->disposeBuffers() == ASE_OK);
    long blocks = f.record.blockCount;
    // Of the three further blocks, one may have begun before stop returned and completed after
    // atStop was read, so only two are certain.
    CHECK(f.record.blocksAfterStop >= 2);
    CHECK(f.record.blocks[blocks - 1].afterStopReturned == 1);
    Sleep(30);
    CHECK(f.record.blockCount == blocks);  // disposeBuffers ended the stream
}

TEST_CASE("the driver asks and tells the host through asioMessage before the first block") {
    DriverFixture f;
    f.config.sendMessages = 1;
    f.config.blockCount = 2;
    f.CreateBuffers();
    // -1 cannot come from a callback count, so it stays visible if no message is ever sent.
    host.messagesAtBlock = -1;
    REQUIRE(f.driver->start() == ASE_OK);
    REQUIRE(f.WaitForBlocks(2));
    f.driver->stop();
    f.driver->disposeBuffers();
    // Each message overwrites the value and the counters only grow, so 0 here means that all
    // messages came before the first block.
    CHECK(host.messagesAtBlock == 0);
    CHECK(f.record.messageAnswers[0] == kAsioSupportsTimeInfo * 10);
    CHECK(f.record.messageAnswers[1] == kAsioResetRequest * 10);
    CHECK(f.record.messageAnswers[2] == kAsioBufferSizeChange * 10 + 1);
    CHECK(f.record.messageAnswers[3] == kAsioSelectorSupported * 10);
}

TEST_CASE("getChannelInfo reports each channel's type and fails from the k-th call") {
    DriverFixture f;
    f.config.inputTypes[1] = ASIOSTInt16LSB;
    f.config.outputTypes[0] = ASIOSTFloat64LSB;
    f.config.channelInfoFailsFrom = 3;
    f.CreateBuffers();
    struct InfoCase {
        ASIOBool isInput;
        long channel;
        ASIOError result;
        ASIOSampleType type;
        ASIOBool active;
    };
    const InfoCase cases[] = {
        {ASIOTrue, 1, ASE_OK, ASIOSTInt16LSB, ASIOTrue},
        {ASIOFalse, 0, ASE_OK, ASIOSTFloat64LSB, ASIOTrue},
        {ASIOTrue, 9, ASE_InvalidParameter, 0, 0},  // no such channel
        {ASIOTrue, 0, ASE_InvalidParameter, 0, 0},  // fourth call: fails from here on
        {ASIOFalse, 1, ASE_InvalidParameter, 0, 0},
    };
    // The cases share one driver and run in table order, because failing depends on how many calls
    // came before.
    for (const InfoCase& c : cases) {
        CAPTURE(c.channel);
        ASIOChannelInfo info = {};
        info.channel = c.channel;
        info.isInput = c.isInput;
        CHECK(f.driver->getChannelInfo(&info) == c.result);
        if (c.result == ASE_OK) {
            CHECK(info.type == c.type);
            CHECK(info.isActive == c.active);
        }
    }
    CHECK(f.session.CountCalls(TD_getChannelInfo) == 5);
}

TEST_CASE("the instance lives as long as its references and records every one") {
    DriverFixture f;
    CHECK(f.record.liveInstances == 1);
    void* other = nullptr;
    CHECK(f.driver->QueryInterface(IID_IClassFactory, &other) == E_NOINTERFACE);
    CHECK(other == nullptr);
    // A second reference besides the one from CoCreateInstance, so the first Release below answers
    // 1 and the second 0.
    CHECK(f.driver->QueryInterface(kTestDriverClassId, &other) == S_OK);
    CHECK(other == f.driver);
    CHECK(f.driver->Release() == 1);
    CHECK(f.record.liveInstances == 1);
    CHECK(f.driver->Release() == 0);
    // The object is gone; a null pointer keeps the fixture's destructor away from it.
    f.driver = nullptr;
    CHECK(f.record.liveInstances == 0);
    CHECK(f.record.releaseCalls == 2);
    CHECK(f.session.CountCalls(TD_AddRef) == 1);
    CHECK(f.session.CountCalls(TD_instanceDestroyed) == 1);
}
