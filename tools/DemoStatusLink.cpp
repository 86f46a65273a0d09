/*
 * Shares a block of status data with a driver in another process through named memory and an
 * event. Create makes both and puts the name into the environment, which child processes inherit,
 * so it must succeed before the host is started. Changed then tells when to look, and Read takes a
 * copy.
 */
#include "DemoStatusLink.h"

#include <cstring>

DemoStatusLink::DemoStatusLink() : mapping(nullptr), changed(nullptr), block(nullptr) {}

DemoStatusLink::~DemoStatusLink() {
    if (block != nullptr) {
        SetEnvironmentVariableW(kDemoStatusVariable, nullptr);
        UnmapViewOfFile(block);
    }
    if (mapping != nullptr) {
        CloseHandle(mapping);
    }
    if (changed != nullptr) {
        CloseHandle(changed);
    }
}

// A failure may leave some handles open; the destructor closes whatever was made.
bool DemoStatusLink::Create() {
    std::wstring name = L"KelvanDemoStatus-" + std::to_wstring(GetCurrentProcessId());
    mapping = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0,
                                 sizeof(DemoStatusBlock), name.c_str());
    if (mapping == nullptr) {
        return false;
    }
    block = static_cast<DemoStatusBlock*>(
        MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, sizeof(DemoStatusBlock)));
    changed = CreateEventW(nullptr, FALSE, FALSE, (name + kDemoStatusEventSuffix).c_str());
    if (block == nullptr || changed == nullptr) {
        return false;
    }
    // Cleared before the name is published, so a host never finds old contents.
    std::memset(block, 0, sizeof(*block));
    return SetEnvironmentVariableW(kDemoStatusVariable, name.c_str()) != FALSE;
}

DemoStatusBlock DemoStatusLink::Read() const {
    DemoStatusBlock copy = {};
    if (block != nullptr) {
        // The state is read first and the barrier keeps it first, so the other fields are never
        // older than the state returned with them.
        copy.state = block->state;
        MemoryBarrier();
        copy.recordingFailed = block->recordingFailed;
        copy.recordingError = block->recordingError;
        copy.framesRecorded = block->framesRecorded;
        copy.framesDelivered = block->framesDelivered;
        copy.framesToRender = block->framesToRender;
        copy.sampleRate = block->sampleRate;
        copy.renderSeconds = block->renderSeconds;
        std::memcpy(copy.reason, block->reason, sizeof(copy.reason));
        copy.reason[sizeof(copy.reason) - 1] = '\0';
    }
    return copy;
}
