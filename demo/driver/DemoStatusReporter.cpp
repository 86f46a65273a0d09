/*
 * Publishes the driver's progress through a shared block that Connect maps; until then block is
 * null and each report returns at once. Ready, Refused and Finished fill the plain fields first,
 * then exchange state, then set the event, so a process that sees the new state also finds its
 * details in place.
 */
#include "DemoStatusReporter.h"

#include <cstring>

DemoStatusReporter::DemoStatusReporter() : mapping(nullptr), changed(nullptr), block(nullptr) {}

DemoStatusReporter::~DemoStatusReporter() {
    if (block != nullptr) {
        UnmapViewOfFile(block);
    }
    if (mapping != nullptr) {
        CloseHandle(mapping);
    }
    if (changed != nullptr) {
        CloseHandle(changed);
    }
}

void DemoStatusReporter::Connect() {
    if (block != nullptr) {
        return;
    }
    wchar_t name[256];
    // The limit of 200 in a buffer of 256 leaves room for the suffix appended below: at most 199
    // characters plus 8. A longer value returns the size it needs, so it fails the length check.
    DWORD length = GetEnvironmentVariableW(kDemoStatusVariable, name, 200);
    if (length == 0 || length >= 200) {
        return;
    }
    mapping = OpenFileMappingW(FILE_MAP_WRITE, FALSE, name);
    if (mapping == nullptr) {
        return;
    }
    block = static_cast<DemoStatusBlock*>(
        MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, sizeof(DemoStatusBlock)));
    lstrcatW(name, kDemoStatusEventSuffix);
    // If the event cannot be opened, changed stays null and the block is still updated, only
    // without a signal.
    changed = OpenEventW(EVENT_MODIFY_STATE, FALSE, name);
}

void DemoStatusReporter::Changed() {
    if (changed != nullptr) {
        SetEvent(changed);
    }
}

void DemoStatusReporter::Ready(long framesToRender, long sampleRate) {
    if (block == nullptr) {
        return;
    }
    block->framesToRender = framesToRender;
    block->sampleRate = sampleRate;
    block->framesRecorded = 0;
    block->framesDelivered = 0;
    block->reason[0] = '\0';
    InterlockedExchange(&block->state, DS_Ready);
    Changed();
}

void DemoStatusReporter::Refused(const std::string& reason) {
    if (block == nullptr) {
        return;
    }
    std::strncpy(block->reason, reason.c_str(), sizeof(block->reason) - 1);
    // strncpy adds no terminator when the reason has 123 characters or more.
    block->reason[sizeof(block->reason) - 1] = '\0';
    InterlockedExchange(&block->state, DS_Refused);
    Changed();
}

void DemoStatusReporter::Recorded(long frames) {
    if (block != nullptr) {
        InterlockedExchange(&block->framesRecorded, frames);
    }
}

void DemoStatusReporter::Delivered(long frames) {
    if (block != nullptr) {
        InterlockedExchange(&block->framesDelivered, frames);
    }
}

void DemoStatusReporter::RecordingFailed(int error) {
    if (block == nullptr || block->recordingFailed != 0) {
        return;
    }
    // The error goes in before the flag, so whoever sees the flag reads the matching error.
    InterlockedExchange(&block->recordingError, error);
    if (InterlockedExchange(&block->recordingFailed, 1) == 0) {
        Changed();
    }
}

void DemoStatusReporter::Finished(double seconds) {
    if (block == nullptr) {
        return;
    }
    block->renderSeconds = seconds;
    InterlockedExchange(&block->state, DS_Finished);
    Changed();
}
