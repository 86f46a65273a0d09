#include "PluginThreadCrashes.h"

#include <atomic>

namespace {

// Written on the GUI thread by WatchPluginThreadCrashes, read by the filter on whichever thread
// faults.
std::atomic<HMODULE> watchedModule(nullptr);
std::atomic<DWORD> engineThread(0);
std::atomic<PluginThreadFaultListener*> crashListener(nullptr);
LPTOP_LEVEL_EXCEPTION_FILTER previousFilter = nullptr;
// The filter the plug-in set for itself (KeepPluginFilter); null once it is unloaded.
std::atomic<LPTOP_LEVEL_EXCEPTION_FILTER> pluginFilter(nullptr);
bool installed = false;

HMODULE ModuleAt(const void* address) {
    HMODULE module = nullptr;
    if (address == nullptr ||
        !GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                                GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            static_cast<const wchar_t*>(address), &module)) {
        return nullptr;
    }
    return module;
}

// The address the thread was started at, as the system keeps it.
const void* ThreadStartAddress() {
    typedef LONG(WINAPI * QueryThread)(HANDLE, int, void*, ULONG, ULONG*);
    static QueryThread query = reinterpret_cast<QueryThread>(reinterpret_cast<void (*)()>(
        GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtQueryInformationThread")));
    const int kThreadQuerySetWin32StartAddress = 9;
    void* start = nullptr;
    if (query == nullptr ||
        query(GetCurrentThread(), kThreadQuerySetWin32StartAddress, &start, sizeof(start),
              nullptr) != 0) {
        return nullptr;
    }
    return start;
}

LONG WINAPI FilterUnhandled(EXCEPTION_POINTERS* exception) {
    const HMODULE plugin = watchedModule.load();
    if (plugin != nullptr && GetCurrentThreadId() != engineThread.load() &&
        exception != nullptr && exception->ExceptionRecord != nullptr &&
        (ModuleAt(exception->ExceptionRecord->ExceptionAddress) == plugin ||
         ModuleAt(ThreadStartAddress()) == plugin)) {
        const DWORD code = exception->ExceptionRecord->ExceptionCode;
        PluginThreadFaultListener* listener = crashListener.load();
        if (listener != nullptr) {
            PluginFault fault = {PluginCallOwnThread, code, 0, 0, ExitViaNone, {}, 0};
            listener->OnPluginThreadFault(fault);
        }
        ExitThread(code);
    }
    LPTOP_LEVEL_EXCEPTION_FILTER own = pluginFilter.load();
    if (own != nullptr) {
        const LONG answer = own(exception);
        if (answer != EXCEPTION_CONTINUE_SEARCH) {
            return answer;
        }
    }
    return previousFilter != nullptr ? previousFilter(exception) : EXCEPTION_CONTINUE_SEARCH;
}

}  // namespace

void WatchPluginThreadCrashes(HMODULE module, DWORD hostThread,
                              PluginThreadFaultListener* listener) {
    crashListener.store(listener);
    engineThread.store(hostThread);
    watchedModule.store(module);
    if (module == nullptr) {
        pluginFilter.store(nullptr);
    }
    if (module != nullptr && !installed) {
        installed = true;
        previousFilter = SetUnhandledExceptionFilter(FilterUnhandled);
    }
}

LPTOP_LEVEL_EXCEPTION_FILTER KeepPluginFilter(LPTOP_LEVEL_EXCEPTION_FILTER filter) {
    LPTOP_LEVEL_EXCEPTION_FILTER before = pluginFilter.exchange(filter);
    return before != nullptr ? before : previousFilter;
}
