/*
 * Sets up the memory that a test shares with its doubles and takes it down again. A session makes
 * a cleared, named mapping, fills in the default configuration and only then puts the name in the
 * environment, where a process started later finds it. The doubles' calls are then read from the
 * log in that same memory, so the counts and searches see what has been logged up to that moment.
 * The driver's session also keeps a registry entry for as long as it lives.
 */
#include "TestSupport.h"

#include <cstring>

#include "tools/DriverRegistration.h"

namespace {

// Each session gets a mapping of its own: a driver instance from an earlier session may still
// hold a view of the old one.
std::wstring UniqueMappingName(const wchar_t* kind) {
    // The process id keeps apart test programs that run at once, the sequence number the sessions
    // within one; the interlocked step gives no number twice, even across threads.
    static long sequence = 0;
    return std::wstring(L"Kelvan") + kind + L"-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
           std::to_wstring(InterlockedIncrement(&sequence));
}

// The caller owns both the view and *mapping, and has to unmap the one and close the other. Null
// means that there is no view; *mapping may still be open then.
void* CreateSharedView(const std::wstring& name, DWORD size, HANDLE* mapping) {
    *mapping = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, size,
                                  name.c_str());
    if (*mapping == nullptr) {
        return nullptr;
    }
    void* view = MapViewOfFile(*mapping, FILE_MAP_ALL_ACCESS, 0, 0, size);
    if (view != nullptr) {
        std::memset(view, 0, size);
    }
    return view;
}

template <typename Record, typename Call>
int CountIn(const Record& record, int maxCalls, Call call) {
    int count = 0;
    // callCount is held to the log's capacity, so a higher count does not lead past the array: 600
    // calls with room for 500 are read as 500.
    int logged = record.callCount < maxCalls ? record.callCount : maxCalls;
    for (int i = 0; i < logged; ++i) {
        count += record.calls[i].call == call ? 1 : 0;
    }
    return count;
}

template <typename Record, typename Call>
int FindIn(const Record& record, int maxCalls, Call call, int from) {
    int logged = record.callCount < maxCalls ? record.callCount : maxCalls;
    // The search includes from itself, so to find the next call of a kind, pass the last position
    // plus one. A negative from starts at 0.
    for (int i = from < 0 ? 0 : from; i < logged; ++i) {
        if (record.calls[i].call == call) {
            return i;
        }
    }
    return -1;
}

std::wstring ClassIdText(const CLSID& classId) {
    wchar_t text[64] = {};
    StringFromGUID2(classId, text, 64);
    return text;
}

}  // namespace

// The tests' prefix is theirs: whatever holds the name is replaced, and put back at the end.
bool RegisterAsioDriver(const wchar_t* name, const CLSID& classId, const std::wstring& dllPath) {
    std::wstring message;
    return WriteAsioDriverEntry(name, ClassIdText(classId), dllPath, true, &message) ==
           RegistrationOutcome::Done;
}

void UnregisterAsioDriver(const wchar_t* name, const CLSID& classId) {
    std::wstring message;
    DeleteAsioDriverEntry(name, ClassIdText(classId), true, &message);
}

TestDriverSession::TestDriverSession(const wchar_t* name) : mapping(nullptr), shared(nullptr) {
    std::wstring mappingName = UniqueMappingName(L"TestDriver");
    shared = static_cast<TestDriverShared*>(
        CreateSharedView(mappingName, sizeof(TestDriverShared), &mapping));
    // The defaults go in before the name is made known, so a driver that finds the mapping does
    // not meet a merely zeroed configuration.
    TestDriverDefaults(&shared->config);
    SetEnvironmentVariableW(kTestDriverMappingVariable, mappingName.c_str());
    if (name != nullptr &&
        RegisterAsioDriver(name, kTestDriverClassId, TestBinaryDirectory() + L"\\testdriver.dll")) {
        // Kept only when the registration succeeded: the destructor takes an empty name to mean
        // that there is nothing to unregister.
        registeredName = name;
    }
}

TestDriverSession::~TestDriverSession() {
    if (!registeredName.empty()) {
        UnregisterAsioDriver(registeredName.c_str(), kTestDriverClassId);
    }
    SetEnvironmentVariableW(kTestDriverMappingVariable, nullptr);
    UnmapViewOfFile(shared);
    CloseHandle(mapping);
}

int TestDriverSession::CountCalls(TestDriverCall call) const {
    return CountIn(shared->record, kTestMaxCalls, call);
}

int TestDriverSession::FindCall(TestDriverCall call, int from) const {
    return FindIn(shared->record, kTestMaxCalls, call, from);
}

TestPluginSession::TestPluginSession() : mapping(nullptr), shared(nullptr) {
    std::wstring mappingName = UniqueMappingName(L"TestPlugin");
    shared = static_cast<TestPluginShared*>(
        CreateSharedView(mappingName, sizeof(TestPluginShared), &mapping));
    TestPluginDefaults(&shared->config);
    // The cleared record holds 0 here, which could pass for an answer; -1 shows that none has been
    // recorded yet.
    shared->record.parentVisibleAtFirstBlock = -1;
    SetEnvironmentVariableW(kTestPluginMappingVariable, mappingName.c_str());
}

TestPluginSession::~TestPluginSession() {
    SetEnvironmentVariableW(kTestPluginMappingVariable, nullptr);
    UnmapViewOfFile(shared);
    CloseHandle(mapping);
}

int TestPluginSession::CountCalls(TestPluginCall call) const {
    return CountIn(shared->record, kTestPluginMaxCalls, call);
}

int TestPluginSession::FindCall(TestPluginCall call, int from) const {
    return FindIn(shared->record, kTestPluginMaxCalls, call, from);
}

// Only writes the configuration. For example, (2, 1, 100, {512, 0}) asks for the answers 0, 0,
// 100, then 512, 0, 512, 0 and so on.
void TestPluginSession::GiveNumberedStream(long zeroBlocks, long partialBlocks,
                                           long partialAnswer, const std::vector<long>& cycle) {
    TestPluginConfig& plugin = config();
    plugin.numberedStream = 1;
    plugin.zeroAnswerBlocks = zeroBlocks;
    plugin.partialAnswerBlocks = partialBlocks;
    plugin.partialAnswer = partialAnswer;
    const size_t length = cycle.size() < size_t(kTestPluginAnswerCycle)
                              ? cycle.size()
                              : size_t(kTestPluginAnswerCycle);
    // Entries past this length keep what an earlier call left there; the length tells how many
    // belong to the cycle.
    plugin.answerCycleLength = static_cast<long>(length);
    for (size_t i = 0; i < length; ++i) {
        plugin.answerCycle[i] = cycle[i];
    }
}

std::wstring TestPluginSession::PluginDirectory() {
    return TestBinaryDirectory() + L"\\plugin";
}

std::wstring TestPluginSession::PluginPath() {
    return PluginFileIn(PluginDirectory());
}
