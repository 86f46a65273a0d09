/*
 * Asks the player's window for its version and paths, and probes each returned pointer with
 * VirtualQuery before reading it, so a bad pointer is recorded instead of crashing the plug-in.
 * AskPlayer must come first: it keeps the narrow ini file pointer that WriteSettings later reads
 * again and uses as the file name.
 */
#include "PlayerAnswers.h"

#include <cstring>

#include "PluginShared.h"

namespace {

// The player's own pointer, not a copy, so that WriteSettings can tell whether the text behind it
// lasted. Null when no readable path came.
const char* iniFileAnswer = nullptr;

bool IsReadable(const MEMORY_BASIC_INFORMATION& region) {
    const DWORD readable = PAGE_READONLY | PAGE_READWRITE | PAGE_WRITECOPY | PAGE_EXECUTE_READ |
                           PAGE_EXECUTE_READWRITE | PAGE_EXECUTE_WRITECOPY;
    // A guard page carries a readable protection too, but touching it raises an exception, so it
    // counts as unreadable.
    return region.State == MEM_COMMIT && (region.Protect & readable) != 0 &&
           (region.Protect & (PAGE_GUARD | PAGE_NOACCESS)) == 0;
}

// Bytes readable from address on, up to limit, across as many regions as it takes.
size_t ReadableBytes(const void* address, size_t limit) {
    const char* at = static_cast<const char*>(address);
    size_t readable = 0;
    while (readable < limit) {
        MEMORY_BASIC_INFORMATION region;
        if (VirtualQuery(at + readable, &region, sizeof(region)) == 0 || !IsReadable(region)) {
            break;
        }
        const char* end = static_cast<const char*>(region.BaseAddress) + region.RegionSize;
        // Counted from the address asked about, not from the region's start: for address 0x1FF0 in
        // a region from 0x1000 of size 0x1000 this gives 0x10, and the next query starts at
        // 0x2000.
        readable = static_cast<size_t>(end - at);
    }
    return readable < limit ? readable : limit;
}

// Copies a zero-terminated text of at most kTestPluginPathCapacity characters (with its zero)
// that lies wholly in readable memory; answers false, leaving the copy empty, for anything else.
template <typename Char>
bool CopyReadableText(const Char* text, Char* copy) {
    copy[0] = 0;
    if (text == nullptr) {
        return false;
    }
    // The division drops a partial character: 5 readable bytes hold two 2-byte characters. The
    // loop therefore never reads past the probed range.
    size_t characters = ReadableBytes(text, kTestPluginPathCapacity * sizeof(Char)) / sizeof(Char);
    for (size_t i = 0; i < characters; ++i) {
        if (text[i] == 0) {
            std::memcpy(copy, text, (i + 1) * sizeof(Char));
            return true;
        }
    }
    return false;
}

LRESULT Ask(HWND parent, long request) {
    // Sent rather than posted, since the result is needed: the caller waits until the window's
    // thread has answered.
    return SendMessageW(parent, WM_USER, 0, request);
}

}  // namespace

bool AskPlayer(HWND parent) {
    TestPluginRecord& record = PluginShared().record;
    record.playerAsked = 1;
    record.playerVersion = static_cast<long>(Ask(parent, kTestPluginVersionRequest));
    for (int path = 0; path < TP_PlayerPathCount; ++path) {
        const char* narrow =
            reinterpret_cast<const char*>(Ask(parent, kTestPluginNarrowRequests[path]));
        const wchar_t* wide =
            reinterpret_cast<const wchar_t*>(Ask(parent, kTestPluginWideRequests[path]));
        // The narrow text is copied only after the wide request, so it has to outlast that
        // request.
        record.narrowReadable[path] = CopyReadableText(narrow, record.narrowPaths[path]) ? 1 : 0;
        record.wideReadable[path] = CopyReadableText(wide, record.widePaths[path]) ? 1 : 0;
        if (path == TP_IniFile) {
            iniFileAnswer = record.narrowReadable[path] ? narrow : nullptr;
        }
    }
    // Plug-ins only trust the path requests of a player that is new enough to know them.
    return record.playerVersion >= 0x2900 && iniFileAnswer != nullptr;
}

void WriteSettings() {
    TestPluginRecord& record = PluginShared().record;
    if (iniFileAnswer == nullptr) {
        return;
    }
    char now[kTestPluginPathCapacity];
    // Probed anew, because the memory may have been freed or reused since AskPlayer. Only an
    // unchanged path is used for writing.
    record.iniPointerSameAtQuit =
        CopyReadableText(iniFileAnswer, now) && std::strcmp(now, record.narrowPaths[TP_IniFile]) == 0
            ? 1
            : 0;
    if (record.iniPointerSameAtQuit) {
        record.settingsWritten =
            WritePrivateProfileStringA("Kelvan test plug-in", "runs", "1", iniFileAnswer) ? 1 : 0;
    }
    iniFileAnswer = nullptr;
}
