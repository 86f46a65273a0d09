// Without a usable driver every ASIO call answers ASE_NotPresent and fills its outputs as the
// engine relies on: counts, sizes and latencies 0, no buffers; nothing reaches a driver.

#include <doctest/doctest.h>

#include <cstring>

#include "tests/support/TestSupport.h"
#include "asio/host/AsioHost.h"

namespace {

// The same byte four times, so a field filled by memset with 0x55 reads back as this value too.
const long kUntouched = 0x55555555;

// What one call left in its outputs, each prefilled with kUntouched.
struct Outputs {
    long values[4];
    void* buffers[4];
    ASIOSamples position;
    ASIOTimeStamp stamp;
    ASIOSampleRate rate;
};

struct NotPresentCase {
    const char* call;
    // A plain function pointer, so the lambdas in the table must not capture; whatever a call
    // writes has to go through out.
    ASIOError (*run)(Outputs& out);
    int zeroedValues;    // values[0..zeroedValues) must become 0, the rest stay untouched
    bool nullsBuffers;   // both buffer pointers of both entries become null
};

ASIOBufferInfo* Entries(Outputs& out) {
    // Static so that the returned pointer stays valid. Each call overwrites the previous contents:
    // entry 0 takes buffers 0 and 1, entry 1 takes buffers 2 and 3.
    static ASIOBufferInfo infos[2];
    for (int i = 0; i < 2; ++i) {
        infos[i].isInput = i == 0 ? ASIOTrue : ASIOFalse;
        infos[i].channelNum = 0;
        infos[i].buffers[0] = out.buffers[2 * i];
        infos[i].buffers[1] = out.buffers[2 * i + 1];
    }
    return infos;
}

ASIOError CreateBuffers(Outputs& out) {
    ASIOCallbacks callbacks = {};
    ASIOBufferInfo* infos = Entries(out);
    ASIOError result = ASIOCreateBuffers(infos, 2, 256, &callbacks);
    for (int i = 0; i < 2; ++i) {
        // Copied back because the call changes the entries, while the common check looks only at
        // out.buffers.
        out.buffers[2 * i] = infos[i].buffers[0];
        out.buffers[2 * i + 1] = infos[i].buffers[1];
    }
    return result;
}

// One row per call. A call that fills fewer than four values must use them from values[0] upwards,
// because zeroedValues counts from the front: with 2, values[2] and values[3] have to keep their
// pattern.
const NotPresentCase kCases[] = {
    {"ASIOStart", [](Outputs&) { return ASIOStart(); }, 0, false},
    {"ASIOStop", [](Outputs&) { return ASIOStop(); }, 0, false},
    {"ASIOGetChannels",
     [](Outputs& o) { return ASIOGetChannels(&o.values[0], &o.values[1]); }, 2, false},
    {"ASIOGetLatencies",
     [](Outputs& o) { return ASIOGetLatencies(&o.values[0], &o.values[1]); }, 2, false},
    {"ASIOGetBufferSize",
     [](Outputs& o) {
         return ASIOGetBufferSize(&o.values[0], &o.values[1], &o.values[2], &o.values[3]);
     },
     4, false},
    {"ASIOCanSampleRate", [](Outputs&) { return ASIOCanSampleRate(44100.0); }, 0, false},
    {"ASIOGetSampleRate", [](Outputs& o) { return ASIOGetSampleRate(&o.rate); }, 0, false},
    {"ASIOSetSampleRate", [](Outputs&) { return ASIOSetSampleRate(44100.0); }, 0, false},
    {"ASIOGetClockSources",
     [](Outputs& o) {
         ASIOClockSource clocks[1] = {};
         return ASIOGetClockSources(clocks, &o.values[0]);
     },
     1, false},
    {"ASIOSetClockSource", [](Outputs&) { return ASIOSetClockSource(0); }, 0, false},
    {"ASIOGetSamplePosition",
     [](Outputs& o) { return ASIOGetSamplePosition(&o.position, &o.stamp); }, 0, false},
    {"ASIOGetChannelInfo",
     [](Outputs& o) {
         ASIOChannelInfo info;
         // The structure is local to the lambda, so its type is carried out through values[0]. The
         // row's count of 0 then demands that the call left the type as it was.
         std::memset(&info, 0x55, sizeof(info));
         ASIOError result = ASIOGetChannelInfo(&info);
         o.values[0] = info.type;
         return result;
     },
     0, false},
    {"ASIOCreateBuffers", CreateBuffers, 0, true},
    {"ASIODisposeBuffers", [](Outputs&) { return ASIODisposeBuffers(); }, 0, false},
    {"ASIOControlPanel", [](Outputs&) { return ASIOControlPanel(); }, 0, false},
    {"ASIOFuture", [](Outputs&) { return ASIOFuture(kAsioSupportsTimeInfo, nullptr); }, 0,
     false},
    {"ASIOOutputReady", [](Outputs&) { return ASIOOutputReady(); }, 0, false},
};

void CheckEveryCallAnswersNotPresent(TestDriverSession& session) {
    // The driver may already have been called during setup, so only calls added by the loop count.
    long callsBefore = session.record().callCount;
    for (const NotPresentCase& c : kCases) {
        CAPTURE(c.call);
        // Filled anew for each row, so that one call's writes cannot hide what the next one does.
        Outputs out;
        for (int i = 0; i < 4; ++i) {
            out.values[i] = kUntouched;
            out.buffers[i] = reinterpret_cast<void*>(kUntouched);
        }
        std::memset(&out.position, 0x55, sizeof(out.position));
        std::memset(&out.stamp, 0x55, sizeof(out.stamp));
        // A value that no row passes in, so it can be compared exactly to show that the rate was
        // not written.
        out.rate = 12345.0;

        CHECK(c.run(out) == ASE_NotPresent);
        for (int i = 0; i < 4; ++i) {
            CAPTURE(i);
            CHECK(out.values[i] == (i < c.zeroedValues ? 0 : kUntouched));
            CHECK(out.buffers[i] ==
                  (c.nullsBuffers ? nullptr : reinterpret_cast<void*>(kUntouched)));
        }
        // Four bytes of 0x55 from the memset above, so an untouched field gives exactly this
        // number.
        CHECK(out.position.hi == 0x55555555UL);
        CHECK(out.stamp.lo == 0x55555555UL);
        CHECK(out.rate == 12345.0);
    }
    // Checked once after the loop: a single call that got through in any row would raise the
    // count.
    CHECK(session.record().callCount == callsBefore);
}

}  // namespace

TEST_CASE("without a usable driver every call answers ASE_NotPresent") {
    SUBCASE("no driver of that name installed") {
        TestDriverSession session(nullptr);
        char name[] = "Kelvan Not Installed";
        // The load has to fail first, since the checks that follow describe a host library without
        // a driver.
        CHECK_FALSE(loadAsioDriver(name));
        CheckEveryCallAnswersNotPresent(session);
        ASIODriverInfo info = {};
        CHECK(ASIOInit(&info) == ASE_NotPresent);
        ASIOExit();
    }
    SUBCASE("the driver's init failed") {
        TestDriverSession session(L"Kelvan Failing Driver");
        // Has to be set before ASIOInit, or init would succeed and the calls would reach the
        // driver.
        session.config().initSucceeds = ASIOFalse;
        char name[] = "Kelvan Failing Driver";
        REQUIRE(loadAsioDriver(name));
        ASIODriverInfo info = {};
        REQUIRE(ASIOInit(&info) == ASE_NotPresent);
        // The instance is still alive, so the answers below come from the host library having
        // given it up and not from its absence.
        CHECK(session.record().liveInstances == 1);
        CheckEveryCallAnswersNotPresent(session);
        ASIOExit();
        // ASIOExit does not release a driver whose init failed, so the list has to do it before
        // the count can reach 0.
        asioDrivers->removeCurrentDriver();
        CHECK(session.record().liveInstances == 0);
    }
    SUBCASE("after ASIOExit released a working driver") {
        TestDriverSession session(L"Kelvan Exited Driver");
        char name[] = "Kelvan Exited Driver";
        REQUIRE(loadAsioDriver(name));
        ASIODriverInfo info = {};
        REQUIRE(ASIOInit(&info) == ASE_OK);
        REQUIRE(ASIOExit() == ASE_OK);
        CHECK(session.record().liveInstances == 0);
        CheckEveryCallAnswersNotPresent(session);
        // The exit has undone the load as well: another init finds no driver until loadAsioDriver
        // is called again.
        CHECK(ASIOInit(&info) == ASE_NotPresent);
        // The destruction must be the last entry in the record. If it stands at index 6, the count
        // has to be 7; any later call would make it larger.
        CHECK(session.record().callCount == session.FindCall(TD_instanceDestroyed) + 1);
    }
}
