#pragma once
// Test-side helpers for the test doubles (library test_support). A session creates the shared
// record, names it in the environment (so that child processes started afterwards inherit it),
// and, for the driver, registers testdriver.dll under a name in this Wine prefix's registry.
// The destructor undoes all of it. One session of each kind at a time per process.

#include <string>
#include <vector>

#include "tests/doubles/TestDriverControl.h"
#include "tests/doubles/TestPluginControl.h"
#include "TestPrograms.h"
#include "platform/ProductNames.h"

class TestDriverSession {
public:
    // Registers the test driver as registeredName (null: registers nothing, for "no driver").
    explicit TestDriverSession(const wchar_t* registeredName = kDriverRegisteredNameW);
    ~TestDriverSession();

    TestDriverConfig& config() { return shared->config; }
    TestDriverRecord& record() { return shared->record; }

    // Calls of one kind in the log, and the position of the first one (-1 when none).
    int CountCalls(TestDriverCall call) const;
    int FindCall(TestDriverCall call, int from = 0) const;

private:
    HANDLE mapping;
    TestDriverShared* shared;
    std::wstring registeredName;
};

class TestPluginSession {
public:
    TestPluginSession();
    ~TestPluginSession();

    TestPluginConfig& config() { return shared->config; }
    TestPluginRecord& record() { return shared->record; }

    int CountCalls(TestPluginCall call) const;
    int FindCall(TestPluginCall call, int from = 0) const;

    // The plug-in gives its numbered stream (numberedStream) and answers 0 for zeroBlocks blocks,
    // partialAnswer for the next partialBlocks, then the answers of cycle over and over (the
    // frames it was given when cycle is empty). A cycle longer than kTestPluginAnswerCycle
    // answers is cut there.
    void GiveNumberedStream(long zeroBlocks, long partialBlocks, long partialAnswer,
                            const std::vector<long>& cycle);

    // The directory that holds the test plug-in as dsp_dee.dll, and the plug-in itself.
    static std::wstring PluginDirectory();
    static std::wstring PluginPath();

private:
    HANDLE mapping;
    TestPluginShared* shared;
};

// Registers any in-process driver DLL under a name (HKLM\SOFTWARE\ASIO\<name> and its class), and
// removes both again; the registry entries are written as the run command's regdriver writes
// them. Whatever held the name is replaced, and put back by the removal.
bool RegisterAsioDriver(const wchar_t* name, const CLSID& classId, const std::wstring& dllPath);
void UnregisterAsioDriver(const wchar_t* name, const CLSID& classId);
