/*
 * Collects what a child process writes into a pipe and hands it out as whole lines. A reader
 * thread appends the raw bytes to a buffer under a lock and sets an event; the caller waits on
 * that event and cuts the buffer into lines on its own thread. The order is Create, start the
 * process, Started, then Take after each event, and at the end Finish with one last Take.
 */
#include "ProgramNotices.h"

namespace {

const char kNoticeStart[] = "Kelvan notice (";

}  // namespace

ProgramNotices::ProgramNotices()
    : readEnd(nullptr), writeEnd(nullptr), reader(nullptr),
      arrived(CreateEventW(nullptr, FALSE, FALSE, nullptr)), ended(false) {
    InitializeCriticalSection(&lock);
}

ProgramNotices::~ProgramNotices() {
    Finish(0);
    if (reader != nullptr) {
        // The program has ended before the tool does; a pipe still held by another process is
        // closed under the reader.
        CloseHandle(readEnd);
        WaitForSingleObject(reader, 1000);
        CloseHandle(reader);
    } else if (readEnd != nullptr) {
        CloseHandle(readEnd);
    }
    if (writeEnd != nullptr) {
        CloseHandle(writeEnd);
    }
    CloseHandle(arrived);
    DeleteCriticalSection(&lock);
}

HANDLE ProgramNotices::Create() {
    SECURITY_ATTRIBUTES inherit = {sizeof(inherit), nullptr, TRUE};
    if (!CreatePipe(&readEnd, &writeEnd, &inherit, 0)) {
        readEnd = writeEnd = nullptr;
        return nullptr;
    }
    // CreatePipe made both ends inheritable; only the writing end is meant for the program.
    SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
    reader = CreateThread(nullptr, 0, ReaderEntry, this, 0, nullptr);
    return writeEnd;
}

void ProgramNotices::Started() {
    if (writeEnd != nullptr) {
        CloseHandle(writeEnd);
        writeEnd = nullptr;
    }
}

DWORD WINAPI ProgramNotices::ReaderEntry(void* self) {
    static_cast<ProgramNotices*>(self)->Read();
    return 0;
}

void ProgramNotices::Read() {
    char buffer[4096];
    DWORD count = 0;
    while (ReadFile(readEnd, buffer, sizeof(buffer), &count, nullptr) && count > 0) {
        EnterCriticalSection(&lock);
        pending.append(buffer, count);
        LeaveCriticalSection(&lock);
        // Several chunks may arrive before the waiter wakes and still count as one signal, so Take
        // empties out every whole line at once.
        SetEvent(arrived);
    }
    EnterCriticalSection(&lock);
    ended = true;
    LeaveCriticalSection(&lock);
    // Wakes the waiter once more, since an unfinished last line can be taken only now.
    SetEvent(arrived);
}

std::vector<std::string> ProgramNotices::Take() {
    std::vector<std::string> lines;
    EnterCriticalSection(&lock);
    size_t start = 0;
    // With "ab\r\ncd" pending, this yields "ab" and keeps "cd" until its line end comes or the
    // pipe ends.
    for (size_t end; (end = pending.find('\n', start)) != std::string::npos; start = end + 1) {
        size_t length = end - start;
        if (length > 0 && pending[end - 1] == '\r') {
            --length;
        }
        lines.push_back(pending.substr(start, length));
    }
    pending.erase(0, start);
    if (ended && !pending.empty()) {
        lines.push_back(pending);
        pending.clear();
    }
    LeaveCriticalSection(&lock);
    return lines;
}

void ProgramNotices::Finish(DWORD ms) {
    // The reader sees no end of the pipe while this process still holds a writing end.
    Started();
    if (reader != nullptr) {
        WaitForSingleObject(reader, ms);
    }
}

bool ProgramNotices::IsNotice(const std::string& line, std::string* kind) {
    // The size of the array counts its terminating zero, which no line contains.
    const size_t prefix = sizeof(kNoticeStart) - 1;
    size_t close = line.find("): ", prefix);
    if (line.compare(0, prefix, kNoticeStart) != 0 || close == std::string::npos) {
        return false;
    }
    *kind = line.substr(prefix, close - prefix);
    return true;
}

bool ProgramNotices::MeansPluginFailed(const std::string& kind) {
    // Every plug-in notice but the one of a plug-in that is slow and stays switched on.
    return kind.compare(0, 7, "plug-in") == 0 && kind != "plug-in slow";
}
