#pragma once
// The record one driver instance works with: the mapping that a test named in
// KELVAN_TEST_DRIVER, or, without it, private memory holding TestDriverDefaults().

#include "tests/doubles/TestDriverControl.h"

class DriverShared {
public:
    DriverShared();
    ~DriverShared();
    DriverShared(const DriverShared&) = delete;
    DriverShared& operator=(const DriverShared&) = delete;

    TestDriverConfig& config() { return shared->config; }
    TestDriverRecord& record() { return shared->record; }

    // Appends one entry to the call log; past kTestMaxCalls the call is only counted.
    // Any thread may call it.
    void RecordCall(TestDriverCall call, long arg0 = 0, long arg1 = 0, long arg2 = 0,
                    long arg3 = 0);

    // From now on every recorded call but the block path's must come from thread, with COM
    // initialised there as an apartment; each that does not counts in affinityViolations.
    void ExpectCallsFrom(DWORD thread) { expectedThread = thread; }

private:
    HANDLE mapping;
    TestDriverShared* shared;
    DWORD expectedThread;
};
