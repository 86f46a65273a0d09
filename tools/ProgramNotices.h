#pragma once
// What the program writes to its standard error, read by the run tool through a pipe: the
// notices it shows (app/NoticeLog.h), each a line "Kelvan notice (KIND): ..." and its indented
// lines, and whatever else it or the system writes there. A thread of its own reads the pipe, so
// that the program never waits on a full pipe; the run tool takes the lines on its own thread.

#include <windows.h>

#include <string>
#include <vector>

class ProgramNotices {
public:
    ProgramNotices();
    ~ProgramNotices();
    ProgramNotices(const ProgramNotices&) = delete;
    ProgramNotices& operator=(const ProgramNotices&) = delete;

    // The pipe's writing end, inheritable, for the program's standard error; null when it could
    // not be made.
    HANDLE Create();
    // Once the program has started: the run tool's copy of the writing end goes, so that the
    // pipe ends with the program.
    void Started();
    // Signalled (auto-reset) when lines have come.
    HANDLE Arrived() const { return arrived; }
    // The whole lines that have come since the last call, in UTF-8, without their line ends.
    std::vector<std::string> Take();
    // Waits up to ms for the pipe to end (the program and all that shares its standard error
    // have ended); a last line without a line end is then taken too.
    void Finish(DWORD ms);

    // Whether a line is a notice's first line, and of which kind ("plug-in faulted"...).
    static bool IsNotice(const std::string& line, std::string* kind);
    // Whether a notice of this kind means the plug-in does not process the audio (any more).
    static bool MeansPluginFailed(const std::string& kind);

private:
    static DWORD WINAPI ReaderEntry(void* self);
    void Read();

    HANDLE readEnd;
    HANDLE writeEnd;
    HANDLE reader;
    HANDLE arrived;
    CRITICAL_SECTION lock;
    std::string pending;  // what came and was not taken, guarded by lock
    bool ended;           // the pipe ended, guarded by lock
};
