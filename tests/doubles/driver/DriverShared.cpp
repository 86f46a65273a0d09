/*
 * Binds a driver instance to the configuration and record it works with: the constructor opens the
 * named mapping or falls back to private memory, and RecordCall then logs the calls there. The
 * destructor releases whichever of the two was taken.
 */
#include "DriverShared.h"

#include <objbase.h>

namespace {

// False on a thread without COM, where CoGetApartmentType fails, and on one in the multithreaded
// apartment.
bool InApartment() {
    APTTYPE type = APTTYPE_CURRENT;
    APTTYPEQUALIFIER qualifier = APTTYPEQUALIFIER_NONE;
    return CoGetApartmentType(&type, &qualifier) == S_OK &&
           (type == APTTYPE_STA || type == APTTYPE_MAINSTA);
}

}  // namespace

DriverShared::DriverShared() : mapping(nullptr), shared(nullptr), expectedThread(0) {
    wchar_t name[256] = {};
    DWORD length = GetEnvironmentVariableW(kTestDriverMappingVariable, name, 256);
    // 0 means unset or empty, 256 or more that the name did not fit; both lead to the private
    // memory below.
    if (length > 0 && length < 256) {
        mapping = OpenFileMappingW(FILE_MAP_ALL_ACCESS, FALSE, name);
        if (mapping != nullptr) {
            shared = static_cast<TestDriverShared*>(
                MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, sizeof(TestDriverShared)));
        }
    }
    if (shared == nullptr) {
        // A null mapping tells the destructor to use VirtualFree, so the handle must not stay when
        // the view failed.
        if (mapping != nullptr) {
            CloseHandle(mapping);
            mapping = nullptr;
        }
        // VirtualAlloc hands out zeroed pages, so the record starts empty.
        shared = static_cast<TestDriverShared*>(VirtualAlloc(
            nullptr, sizeof(TestDriverShared), MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
        TestDriverDefaults(&shared->config);
    }
}

DriverShared::~DriverShared() {
    if (mapping != nullptr) {
        UnmapViewOfFile(shared);
        CloseHandle(mapping);
    } else {
        VirtualFree(shared, 0, MEM_RELEASE);
    }
}

void DriverShared::RecordCall(TestDriverCall call, long arg0, long arg1, long arg2, long arg3) {
    TestDriverRecord& r = shared->record;
    if (expectedThread != 0 && call != TD_outputReady && call != TD_getSamplePosition &&
        (GetCurrentThreadId() != expectedThread || !InApartment())) {
        InterlockedIncrement(&r.affinityViolations);
    }
    // The atomic increment gives each caller a slot of its own: a count of 0 becomes 1 and yields
    // index 0.
    long index = InterlockedIncrement(&r.callCount) - 1;
    if (index >= kTestMaxCalls) {
        return;
    }
    TestDriverCallRecord& entry = r.calls[index];
    entry.call = call;
    entry.args[0] = arg0;
    entry.args[1] = arg1;
    entry.args[2] = arg2;
    entry.args[3] = arg3;
    entry.threadId = GetCurrentThreadId();
    entry.blocksBefore = r.blockCount;
}
