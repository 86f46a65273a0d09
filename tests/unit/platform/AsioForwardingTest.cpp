// Every ASIO call reaches the driver with its arguments intact and brings the driver's answers
// back: the driver's methods are called through the thiscall interface, so a wrong calling
// convention or a wrong slot shows here as shifted or lost values.

#include <doctest/doctest.h>

#include <cstring>

#include "tests/support/TestSupport.h"
#include "asio/host/AsioHost.h"

namespace {

char kDriverName[] = "Kelvan Forwarding Test";

// The tests compare the addresses of these callbacks and expect nothing from their bodies. They
// are __cdecl because the ASIO callback types are.
void __cdecl IgnoreBufferSwitch(long, ASIOBool) {}
void __cdecl IgnoreRateChange(ASIOSampleRate) {}
long __cdecl IgnoreMessage(long, long, void*, double*) {
    return 0;
}
ASIOTime* __cdecl IgnoreTimeInfo(ASIOTime* time, long, ASIOBool) {
    return time;
}

// A driver unlike the defaults in every value the host passes on.
struct ForwardingFixture {
    // Must stay the first member: config and record refer into the session, and members are
    // initialised in the order of their declaration.
    TestDriverSession session;
    TestDriverConfig& config;
    TestDriverRecord& record;

    ForwardingFixture()
        : session(L"Kelvan Forwarding Test"), config(session.config()),
          record(session.record()) {
        // All settings are made before the driver is loaded and initialised, so they are in place
        // whenever the host library first asks for them.
        config.inputChannels = 5;
        config.outputChannels = 7;
        // The four sizes fit together: 384 is 96 plus 9 steps of 32, and 3072 is 96 plus 93 steps.
        config.minSize = 96;
        config.maxSize = 3072;
        config.preferredSize = 384;
        config.granularity = 32;
        config.inputLatency = 111;
        config.outputLatency = 222;
        config.sampleRate = 48000.0;
        // One input and one output get a type of their own, so a lost channel index or a swapped
        // direction shows up as the wrong type. Index 6 is the last of the seven outputs.
        config.inputTypes[3] = ASIOSTFloat32LSB;
        config.outputTypes[6] = ASIOSTInt24LSB;
        REQUIRE(loadAsioDriver(kDriverName));
        ASIODriverInfo info = {};
        REQUIRE(ASIOInit(&info) == ASE_OK);
    }
    // Runs before the members are destroyed, so the driver is released while the session still
    // exists.
    ~ForwardingFixture() { ASIOExit(); }

    const TestDriverCallRecord& LastCall(TestDriverCall call) {
        int found = -1;
        // Each search resumes one past the previous hit until FindCall returns a negative index.
        // With hits at 4 and 9, found becomes 4, then 9, and entry 9 is returned.
        for (int i = session.FindCall(call); i >= 0; i = session.FindCall(call, i + 1)) {
            found = i;
        }
        // Without a recorded call found is still -1 and must not be used as an index.
        REQUIRE(found >= 0);
        return record.calls[found];
    }
};

}  // namespace

TEST_CASE("the driver's values come back through the host library") {
    ForwardingFixture f;
    long inputs = 0, outputs = 0;
    CHECK(ASIOGetChannels(&inputs, &outputs) == ASE_OK);
    CHECK(inputs == 5);
    CHECK(outputs == 7);

    long minSize = 0, maxSize = 0, preferred = 0, granularity = 0;
    CHECK(ASIOGetBufferSize(&minSize, &maxSize, &preferred, &granularity) == ASE_OK);
    CHECK(minSize == 96);
    CHECK(maxSize == 3072);
    CHECK(preferred == 384);
    CHECK(granularity == 32);
    const TestDriverCallRecord& sizes = f.LastCall(TD_getBufferSize);
    // The driver must receive the addresses of these very variables. Checking the first and the
    // fourth argument shows that the list arrives neither shifted nor cut short.
    CHECK(sizes.args[0] == reinterpret_cast<long>(&minSize));
    CHECK(sizes.args[3] == reinterpret_cast<long>(&granularity));

    long inputLatency = 0, outputLatency = 0;
    CHECK(ASIOGetLatencies(&inputLatency, &outputLatency) == ASE_OK);
    CHECK(inputLatency == 111);
    CHECK(outputLatency == 222);

    ASIOSampleRate rate = 0;
    CHECK(ASIOGetSampleRate(&rate) == ASE_OK);
    CHECK(rate == 48000.0);

    ASIOChannelInfo info = {};
    info.channel = 3;
    info.isInput = ASIOTrue;
    CHECK(ASIOGetChannelInfo(&info) == ASE_OK);
    CHECK(info.type == ASIOSTFloat32LSB);
    // The driver's channel names count from 1, so channel 3 is "In 4".
    CHECK(std::strcmp(info.name, "In 4") == 0);
    // Cleared so that nothing left from the input query can pass for an answer about the output.
    info = ASIOChannelInfo();
    info.channel = 6;
    info.isInput = ASIOFalse;
    CHECK(ASIOGetChannelInfo(&info) == ASE_OK);
    CHECK(info.type == ASIOSTInt24LSB);
    CHECK(f.LastCall(TD_getChannelInfo).args[0] == 6);
    CHECK(f.LastCall(TD_getChannelInfo).args[1] == ASIOFalse);

    ASIOClockSource clocks[2] = {};
    // Goes in as the number of entries in the array and comes back as the number of clock sources,
    // here 1.
    long sourceCount = 2;
    CHECK(ASIOGetClockSources(clocks, &sourceCount) == ASE_OK);
    CHECK(sourceCount == 1);
    CHECK(std::strcmp(clocks[0].name, "Internal") == 0);
}

TEST_CASE("scalar arguments and the driver's own answers pass through unchanged") {
    ForwardingFixture f;
    // A double argument spans two stack slots: a wrong convention would garble it.
    CHECK(ASIOSetSampleRate(44100.0) == ASE_NoClock);
    // The rate is recorded although the driver refused it, so one call shows both the argument
    // going in and the error coming back.
    CHECK(f.record.setSampleRateValue == 44100.0);
    CHECK(f.LastCall(TD_setSampleRate).args[0] == 44100);
    CHECK(ASIOSetSampleRate(48000.0) == ASE_OK);
    CHECK(f.record.setSampleRateValue == 48000.0);
    CHECK(ASIOCanSampleRate(48000.0) == ASE_OK);
    CHECK(ASIOCanSampleRate(96000.0) == ASE_NoClock);
    CHECK(f.LastCall(TD_canSampleRate).args[0] == 96000);

    CHECK(ASIOSetClockSource(0) == ASE_OK);
    CHECK(ASIOSetClockSource(3) == ASE_InvalidParameter);
    CHECK(f.LastCall(TD_setClockSource).args[0] == 3);

    int opt = 0;
    // The driver rejects this selector, but the selector and the pointer must both have reached
    // it.
    CHECK(ASIOFuture(77, &opt) == ASE_InvalidParameter);
    CHECK(f.LastCall(TD_future).args[0] == 77);
    CHECK(f.LastCall(TD_future).args[1] == reinterpret_cast<long>(&opt));

    // One success and two different errors: a host library that returned a fixed result would fail
    // for at least two of them.
    const ASIOError answers[] = {ASE_OK, ASE_NotPresent, ASE_HWMalfunction};
    for (ASIOError answer : answers) {
        CAPTURE(answer);
        // The driver is already loaded and initialised; it still follows the change, because
        // config refers to the session's own settings.
        f.config.outputReadyResult = answer;
        CHECK(ASIOOutputReady() == answer);
        f.config.samplePositionResult = answer;
        ASIOSamples position = {};
        ASIOTimeStamp stamp = {};
        CHECK(ASIOGetSamplePosition(&position, &stamp) == answer);
    }
    CHECK(ASIOControlPanel() == ASE_OK);
    CHECK(f.session.CountCalls(TD_controlPanel) == 1);
}

TEST_CASE("createBuffers gets the entries, count, size and callbacks the host gave") {
    ForwardingFixture f;
    ASIOCallbacks callbacks = {IgnoreBufferSwitch, IgnoreRateChange, IgnoreMessage,
                               IgnoreTimeInfo};
    // The channel numbers are not consecutive and the directions are mixed, so entries that were
    // renumbered or reordered would be noticed. The null pointers make it visible that the buffers
    // were filled in the caller's own array.
    ASIOBufferInfo infos[3] = {{ASIOTrue, 0, {nullptr, nullptr}},
                               {ASIOTrue, 4, {nullptr, nullptr}},
                               {ASIOFalse, 6, {nullptr, nullptr}}};
    REQUIRE(ASIOCreateBuffers(infos, 3, 384, &callbacks) == ASE_OK);
    const TestDriverCallRecord& create = f.LastCall(TD_createBuffers);
    CHECK(create.args[0] == reinterpret_cast<long>(infos));
    CHECK(create.args[1] == 3);
    CHECK(create.args[2] == 384);
    CHECK(create.args[3] == reinterpret_cast<long>(&callbacks));
    CHECK(f.record.createdBufferCount == 3);
    CHECK(f.record.createdBufferSize == 384);
    // The inner parentheses hand doctest a plain bool, so it does not take the function pointers
    // apart to print them.
    CHECK((f.record.callbacks.bufferSwitch == IgnoreBufferSwitch));
    CHECK((f.record.callbacks.bufferSwitchTimeInfo == IgnoreTimeInfo));
    for (int i = 0; i < 3; ++i) {
        CAPTURE(i);
        CHECK(infos[i].buffers[0] != nullptr);
        CHECK(infos[i].buffers[1] != nullptr);
        CHECK(f.record.createdInfos[i].channelNum == infos[i].channelNum);
        CHECK(f.record.createdInfos[i].isInput == infos[i].isInput);
    }

    // The driver's refusal comes back as it is.
    CHECK(ASIODisposeBuffers() == ASE_OK);
    // With the first buffers disposed of and this request refused, the driver has no buffers left,
    // which the ASIOStart check below depends on.
    f.config.createBuffersResult = ASE_NoMemory;
    CHECK(ASIOCreateBuffers(infos, 3, 384, &callbacks) == ASE_NoMemory);

    CHECK(ASIOStart() == ASE_InvalidMode);  // no buffers: the driver refuses
    // The recorded call proves that the refusal came from the driver and not from the host
    // library.
    CHECK(f.session.CountCalls(TD_start) == 1);
    CHECK(ASIOStop() == ASE_OK);
    CHECK(f.session.CountCalls(TD_stop) == 1);
    // Covers the whole record, from the loading in the fixture to the stop: each call must run on
    // the thread that made it.
    for (int i = 0; i < f.record.callCount; ++i) {
        CAPTURE(i);
        CHECK(f.record.calls[i].threadId == GetCurrentThreadId());
    }
}
