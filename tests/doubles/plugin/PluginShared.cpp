/*
 * Finds the memory through which a test steers the plug-in and reads back what happened.
 * OpenPluginShared maps the block named in the environment, or else fills a private one from
 * defaults and further variables; the rest of the plug-in reaches either through PluginShared(). A
 * reference into a mapped block is good only until the next OpenPluginShared, which unmaps it.
 */
#include "PluginShared.h"

#include <cstdlib>

namespace {

HANDLE mapping = nullptr;
TestPluginShared* shared = nullptr;
TestPluginShared privateShared;

void CloseShared() {
    if (mapping != nullptr) {
        UnmapViewOfFile(shared);
        CloseHandle(mapping);
        mapping = nullptr;
    }
    shared = nullptr;
}

}  // namespace

void OpenPluginShared(HINSTANCE ownModule) {
    CloseShared();
    wchar_t name[256] = {};
    DWORD length = GetEnvironmentVariableW(kTestPluginMappingVariable, name, 256);
    // The function answers 0 for an unset variable and the size it needs when the buffer is too
    // small, so 0 and 256 or more both mean no usable name.
    if (length > 0 && length < 256) {
        mapping = OpenFileMappingW(FILE_MAP_ALL_ACCESS, FALSE, name);
        if (mapping != nullptr) {
            shared = static_cast<TestPluginShared*>(
                MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, sizeof(TestPluginShared)));
        }
    }
    // Also reached when the mapping opened but its view failed; CloseShared then closes the handle
    // before the private block is used.
    if (shared == nullptr) {
        CloseShared();
        shared = &privateShared;
        TestPluginDefaults(&shared->config);
        wchar_t faultAt[32] = {};
        length = GetEnvironmentVariableW(kTestPluginFaultVariable, faultAt, 32);
        if (length > 0 && length < 32) {
            shared->config.faultCall = TP_FaultInModifySamples;
            shared->config.faultKind = TP_AccessViolation;
            shared->config.faultAtCall = _wtol(faultAt);
            wchar_t kind[32] = {};
            length = GetEnvironmentVariableW(kTestPluginFaultKindVariable, kind, 32);
            if (length > 0 && length < 32) {
                shared->config.faultKind = _wtol(kind);
            }
            wchar_t call[32] = {};
            length = GetEnvironmentVariableW(kTestPluginFaultCallVariable, call, 32);
            if (length > 0 && length < 32) {
                shared->config.faultCall = _wtol(call);
                // This thread makes no calls to count, so the number read as faultAtCall serves as
                // its delay: 500 means a fault after 500 ms.
                if (shared->config.faultCall == TP_FaultInOwnThread) {
                    shared->config.ownThreadDelayMs = shared->config.faultAtCall;
                }
            }
        }
        wchar_t notice[32] = {};
        length = GetEnvironmentVariableW(kTestPluginNoticeVariable, notice, 32);
        if (length > 0 && length < 32) {
            shared->config.noticeAtGetModule = lstrcmpW(notice, L"getModule") == 0;
            shared->config.noticeAtInit = lstrcmpW(notice, L"Init") == 0;
        }
        wchar_t delay[32] = {};
        length = GetEnvironmentVariableW(kTestPluginLookAheadVariable, delay, 32);
        if (length > 0 && length < 32) {
            shared->config.delayFrames = _wtol(delay);
        }
        // Read after the look-ahead, so with both variables set this delay replaces that one.
        length = GetEnvironmentVariableW(kTestPluginZeroDelayVariable, delay, 32);
        if (length > 0 && length < 32) {
            shared->config.delayFrames = _wtol(delay);
            shared->config.delayByZeros = 1;
        }
        length = GetEnvironmentVariableW(kTestPluginAnswerVariable, delay, 32);
        if (length > 0 && length < 32) {
            shared->config.answer = _wtol(delay);
            shared->config.answerOverride = 1;
        }
    }
    shared->record.ownModule = ownModule;
}

TestPluginShared& PluginShared() {
    // Happens when the plug-in's static initialiser asks before winampDSPGetHeader2 has run; that
    // call opens the record again with the real module.
    if (shared == nullptr) {
        OpenPluginShared(nullptr);
    }
    return *shared;
}

bool PluginSharedIsOpen() {
    return shared != nullptr;
}

TestPluginCallRecord* RecordPluginCall(TestPluginCall call, void* module, short* samples,
                                       long numsamples, long bps, long nch, long srate) {
    TestPluginRecord& record = PluginShared().record;
    long index = InterlockedIncrement(&record.callCount) - 1;
    // The increment gives each thread an index of its own. callCount goes on rising past the log's
    // end, so it may exceed the number of entries.
    if (index >= kTestPluginMaxCalls) {
        return nullptr;
    }
    TestPluginCallRecord& entry = record.calls[index];
    entry.call = call;
    entry.module = module;
    entry.samples = samples;
    entry.numsamples = numsamples;
    entry.bps = bps;
    entry.nch = nch;
    entry.srate = srate;
    entry.threadId = GetCurrentThreadId();
    return &entry;
}

void CountCallAfterQuit() {
    TestPluginRecord& record = PluginShared().record;
    if (record.quitReturned) {
        InterlockedIncrement(&record.callsAfterQuit);
    }
}
