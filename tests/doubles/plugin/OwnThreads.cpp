/*
 * Starts at most one thread that waits ownThreadDelayMs and then faults, either inside the C
 * runtime's memcpy or by RaiseFault. StartOwnThreads picks it by faultCall and keeps its handle
 * and id in the record. BeforeFault marks the record first, because nothing after the fault can be
 * counted on to run.
 */
#include "OwnThreads.h"

#include <windows.h>

#include <cstring>
#include <process.h>

#include "Faults.h"
#include "PluginShared.h"

namespace {

// Called through a pointer, so that the call reaches the runtime's memcpy and is not expanded
// here.
void* (*volatile runtimeCopy)(void*, const void*, size_t) = std::memcpy;

void BeforeFault() {
    Sleep(static_cast<DWORD>(PluginShared().config.ownThreadDelayMs));
    TestPluginRecord& record = PluginShared().record;
    InterlockedExchange(&record.ownThreadFaulting, 1);
    InterlockedIncrement(&record.faultsRaised);
}

unsigned __stdcall CopiesToABadPointer(void*) {
    BeforeFault();
    char source[64] = {1};
    // The lowest 64 KB of a Windows process stay unmapped, so a write to 0x10 faults inside
    // memcpy.
    runtimeCopy(reinterpret_cast<void*>(0x10), source, sizeof(source));
    return 0;
}

DWORD WINAPI FaultsUnseen(void*) {
    BeforeFault();
    RaiseFault(PluginShared().config.faultKind);
    return 0;
}

// Ends the process, as crash reporters of plug-ins do once they have written their report.
LONG WINAPI EndsTheProcess(EXCEPTION_POINTERS*) {
    InterlockedIncrement(&PluginShared().record.pluginFilterCalls);
    return EXCEPTION_EXECUTE_HANDLER;
}

}  // namespace

void StartOwnThreads() {
    const TestPluginConfig& config = PluginShared().config;
    TestPluginRecord& record = PluginShared().record;
    if (config.faultCall == TP_FaultInRuntimeThread) {
        unsigned id = 0;
        record.ownThread = reinterpret_cast<HANDLE>(
            _beginthreadex(nullptr, 0, CopiesToABadPointer, nullptr, 0, &id));
        record.ownThreadId = id;
    }
    // Without ownFilter, Init starts the thread for this fault itself, so the two never both run.
    if (config.faultCall == TP_FaultInOwnThread && config.ownFilter) {
        SetUnhandledExceptionFilter(EndsTheProcess);
        typedef HANDLE(WINAPI * Create)(LPSECURITY_ATTRIBUTES, SIZE_T, LPTHREAD_START_ROUTINE,
                                        LPVOID, DWORD, LPDWORD);
        // Looked up at run time, so the call does not pass through the plug-in's import table.
        Create create = reinterpret_cast<Create>(reinterpret_cast<void (*)()>(
            GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "CreateThread")));
        record.ownThread = create(nullptr, 0, FaultsUnseen, nullptr, 0, &record.ownThreadId);
    }
}
