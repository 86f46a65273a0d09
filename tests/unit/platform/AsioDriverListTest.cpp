// The driver list: finding an installed driver by its exact name, and who releases the instance
// after a successful and after a failed init.

#include <doctest/doctest.h>

#include <cstring>

#include "tests/support/TestSupport.h"
#include "asio/host/AsioHost.h"

namespace {

// The narrow form goes to the loader and the wide one to the session. Both must spell the same
// name, because the lookup is exact.
char kDriverName[] = "Kelvan Host Test";
const wchar_t* const kDriverNameW = L"Kelvan Host Test";

// The host library answers for a driver it no longer uses, and the call never reaches it.
void CheckDriverNotCalled(const TestDriverRecord& record) {
    // Creation and init have already been recorded by now, so the count is compared with this
    // starting point and not with 0.
    const long calls = record.callCount;
    // Starting at -1 gives the check for 0 a meaning: it proves that inputs was written and not
    // merely left alone.
    long inputs = -1, outputs = -1;
    CHECK(ASIOGetChannels(&inputs, &outputs) == ASE_NotPresent);
    CHECK(inputs == 0);
    CHECK(ASIOStart() == ASE_NotPresent);
    CHECK(record.callCount == calls);
}

}  // namespace

TEST_CASE("loadAsioDriver creates the driver of exactly the requested name") {
    TestDriverSession session(kDriverNameW);
    TestDriverRecord& record = session.record();

    REQUIRE(loadAsioDriver(kDriverName));
    REQUIRE(asioDrivers != nullptr);
    CHECK(asioDrivers->currentDriver() != nullptr);
    CHECK(asioDrivers->lastLoadResult() == AsioDriverLoaded);
    CHECK(record.liveInstances == 1);
    CHECK(session.CountCalls(TD_instanceCreated) == 1);
    CHECK(record.releaseCalls == 0);

    // doctest runs the test case from the top for each subcase, so both start with one live
    // instance and no release.
    SUBCASE("a name that is not installed loads nothing and drops the driver loaded before") {
        // One name is a character short and one goes on after the full name, so a prefix match in
        // either direction would fail here. The first failed load already drops the instance; the
        // later ones find nothing to drop, so releaseCalls ends at 1 and not at 4.
        char notInstalled[][32] = {"ASIO4ALL v2", "Kelvan Host Tes", "Kelvan Host Test 2", ""};
        for (char* name : notInstalled) {
            CAPTURE(name);
            CHECK_FALSE(loadAsioDriver(name));
            CHECK(asioDrivers->currentDriver() == nullptr);
            CHECK(asioDrivers->lastLoadResult() == AsioDriverNotInstalled);
        }
        CHECK(record.liveInstances == 0);
        CHECK(record.releaseCalls == 1);
        CHECK(session.CountCalls(TD_instanceCreated) == 1);
    }
    SUBCASE("loading the same name again replaces the instance, releasing the old one once") {
        // Two instances created and one released leaves one alive; removeCurrentDriver then brings
        // the releases to 2.
        REQUIRE(loadAsioDriver(kDriverName));
        CHECK(record.liveInstances == 1);
        CHECK(record.releaseCalls == 1);
        CHECK(session.CountCalls(TD_instanceCreated) == 2);
        asioDrivers->removeCurrentDriver();
        CHECK(record.liveInstances == 0);
        CHECK(record.releaseCalls == 2);
    }
    // Both subcases arrive here with nothing loaded, so this call releases nothing. It matters for
    // a subcase that leaves a driver loaded, which has to go before the session does.
    asioDrivers->removeCurrentDriver();
}

TEST_CASE("a driver that is not installed at all cannot be loaded") {
    TestDriverSession session(nullptr);
    CHECK_FALSE(loadAsioDriver(kDriverName));
    // The list object exists even after a failed load. REQUIRE ends the test before a null pointer
    // could be dereferenced below.
    REQUIRE(asioDrivers != nullptr);
    CHECK(asioDrivers->currentDriver() == nullptr);
    CHECK(session.record().callCount == 0);
    ASIODriverInfo info = {};
    CHECK(ASIOInit(&info) == ASE_NotPresent);
}

TEST_CASE("a listed driver whose class cannot be created is told apart from one not installed") {
    TestDriverSession session(nullptr);
    // {6F1C2E10-5B7A-4C3D-9E21-7A0B4D5C6EFD}
    const CLSID missingClass = {
        0x6f1c2e10, 0x5b7a, 0x4c3d, {0x9e, 0x21, 0x7a, 0x0b, 0x4d, 0x5c, 0x6e, 0xfd}};
    // The name is listed, but its DLL does not exist. The lookup therefore succeeds and the
    // creation fails, which gives AsioDriverNotCreated together with a failing HRESULT.
    REQUIRE(RegisterAsioDriver(kDriverNameW, missingClass,
                               TestBinaryDirectory() + L"\\no-such-driver.dll"));
    CHECK_FALSE(loadAsioDriver(kDriverName));
    REQUIRE(asioDrivers != nullptr);
    CHECK(asioDrivers->currentDriver() == nullptr);
    CHECK(asioDrivers->lastLoadResult() == AsioDriverNotCreated);
    CHECK(FAILED(asioDrivers->lastCreateError()));
    UnregisterAsioDriver(kDriverNameW, missingClass);
    // The same name now counts as not installed, so a load must look at the current registrations
    // and not at what an earlier load found.
    CHECK_FALSE(loadAsioDriver(kDriverName));
    CHECK(asioDrivers->lastLoadResult() == AsioDriverNotInstalled);
}

TEST_CASE("ASIOInit accepts a driver whose init succeeds; ASIOExit releases it exactly once") {
    TestDriverSession session(kDriverNameW);
    TestDriverRecord& record = session.record();
    REQUIRE(loadAsioDriver(kDriverName));

    ASIODriverInfo info = {};
    // A recognisable marker that has to arrive unchanged as the first argument of the driver's
    // init.
    info.sysRef = reinterpret_cast<void*>(0x12345678);
    REQUIRE(ASIOInit(&info) == ASE_OK);
    CHECK(std::strcmp(info.name, "Kelvan Test Driver") == 0);
    CHECK(info.driverVersion == 0x0102);
    int init = session.FindCall(TD_init);
    // A negative index means that no such call was recorded, so it must be ruled out before it is
    // used on record.calls.
    REQUIRE(init >= 0);
    CHECK(record.calls[init].args[0] == 0x12345678);
    CHECK(record.calls[init].threadId == GetCurrentThreadId());

    long inputs = -1, outputs = -1;
    CHECK(ASIOGetChannels(&inputs, &outputs) == ASE_OK);
    CHECK(inputs == 2);

    CHECK(ASIOExit() == ASE_OK);
    CHECK(record.liveInstances == 0);
    CHECK(record.releaseCalls == 1);
    CHECK(asioDrivers->currentDriver() == nullptr);
    CHECK(session.CountCalls(TD_instanceDestroyed) == 1);

    // Nothing is left for the list to release, and nothing reaches the driver any more.
    asioDrivers->removeCurrentDriver();
    // Exiting again without a driver is no error, and the release count stays at 1.
    CHECK(ASIOExit() == ASE_OK);
    CHECK(record.releaseCalls == 1);
    long calls = record.callCount;
    CHECK(ASIOGetChannels(&inputs, &outputs) == ASE_NotPresent);
    CHECK(record.callCount == calls);
}

TEST_CASE("a driver released by the list is never called again, even after a successful init") {
    TestDriverSession session(kDriverNameW);
    TestDriverRecord& record = session.record();
    REQUIRE(loadAsioDriver(kDriverName));
    ASIODriverInfo info = {};
    REQUIRE(ASIOInit(&info) == ASE_OK);

    SUBCASE("a second loadAsioDriver replaces the initialised driver") {
        // Loading alone does not make the new instance usable: the host library answers
        // ASE_NotPresent until ASIOInit has succeeded for it.
        REQUIRE(loadAsioDriver(kDriverName));
        CHECK(record.liveInstances == 1);
    }
    SUBCASE("removeCurrentDriver while the driver is initialised") {
        asioDrivers->removeCurrentDriver();
        CHECK(record.liveInstances == 0);
    }
    // The new instance has not been initialised, and the old one is gone: neither may be used.
    CheckDriverNotCalled(record);
    // Releases the replacement in the first subcase and finds nothing in the second, so both end
    // without a live instance.
    asioDrivers->removeCurrentDriver();
    CHECK(record.liveInstances == 0);
}

TEST_CASE("ASIOInit gives up a driver whose init fails; only removeCurrentDriver releases it") {
    TestDriverSession session(kDriverNameW);
    TestDriverRecord& record = session.record();
    // The failure and its text have to be set before ASIOInit, which is where the driver's init
    // runs.
    session.config().initSucceeds = ASIOFalse;
    std::strcpy(session.config().initErrorMessage, "no hardware behind this driver");
    REQUIRE(loadAsioDriver(kDriverName));

    ASIODriverInfo info = {};
    CHECK(ASIOInit(&info) == ASE_NotPresent);
    // The text comes from the driver itself: the host library asks for it through getErrorMessage
    // before it gives the driver up.
    CHECK(std::strcmp(info.errorMessage, "no hardware behind this driver") == 0);
    CHECK(session.CountCalls(TD_init) == 1);
    CHECK(session.CountCalls(TD_getErrorMessage) >= 1);

    // The host stops using the driver: later calls answer for it and never reach it.
    CheckDriverNotCalled(record);

    // The list still holds the instance: ASIOExit finds no driver to release.
    CHECK(ASIOExit() == ASE_OK);
    CHECK(record.liveInstances == 1);
    CHECK(record.releaseCalls == 0);
    REQUIRE(asioDrivers->currentDriver() != nullptr);

    asioDrivers->removeCurrentDriver();
    CHECK(record.liveInstances == 0);
    CHECK(record.releaseCalls == 1);
    CHECK(asioDrivers->currentDriver() == nullptr);
    // With the list empty, a further removal must not release the instance a second time.
    asioDrivers->removeCurrentDriver();
    CHECK(record.releaseCalls == 1);
}
