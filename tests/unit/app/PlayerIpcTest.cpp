// The answers to the player's requests that plug-ins send to the main window: which requests are
// known, where the settings go, that the texts are there to read for as long as they live, and
// the play state and position.
#include <doctest/doctest.h>
#include <windows.h>
#include <shlobj.h>

#include <string>

#include "app/PlayerIpc.h"
#include "winamp/WinampDsp.h"

namespace {

std::wstring NewFolder(const wchar_t* name) {
    wchar_t temp[MAX_PATH] = {};
    GetTempPathW(MAX_PATH, temp);
    std::wstring folder = std::wstring(temp) + name + std::to_wstring(GetCurrentProcessId());
    CreateDirectoryW(folder.c_str(), nullptr);
    return folder;
}

// The names in a folder, "." and ".." left out.
int EntriesIn(const std::wstring& folder) {
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW((folder + L"\\*").c_str(), &found);
    int entries = 0;
    if (search != INVALID_HANDLE_VALUE) {
        do {
            std::wstring name = found.cFileName;
            entries += name == L"." || name == L".." ? 0 : 1;
        } while (FindNextFileW(search, &found));
        FindClose(search);
    }
    return entries;
}

bool IsDirectory(const std::wstring& path) {
    DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

std::string Ansi(const std::wstring& text) {
    int size = WideCharToMultiByte(CP_ACP, 0, text.c_str(), -1, nullptr, 0, nullptr, nullptr);
    std::string narrow(static_cast<size_t>(size), '\0');
    WideCharToMultiByte(CP_ACP, 0, text.c_str(), -1, &narrow[0], size, nullptr, nullptr);
    narrow.resize(static_cast<size_t>(size - 1));
    return narrow;
}

const char* NarrowAnswer(PlayerIpc& ipc, LPARAM request) {
    LRESULT answer = 0;
    REQUIRE(ipc.Answer(0, request, &answer));
    return reinterpret_cast<const char*>(answer);
}

const wchar_t* WideAnswer(PlayerIpc& ipc, LPARAM request) {
    LRESULT answer = 0;
    REQUIRE(ipc.Answer(0, request, &answer));
    return reinterpret_cast<const wchar_t*>(answer);
}

// Playback as a test sets it.
class FixedPlayback : public PlaybackStatus {
public:
    FixedPlayback() : playing(false), milliseconds(0) {}
    bool IsPlaying() const override { return playing; }
    long long PlayedMilliseconds() const override { return milliseconds; }
    bool playing;
    long long milliseconds;
};

}  // namespace

TEST_CASE("a writable program folder keeps the settings, and every path request is answered") {
    std::wstring folder = NewFolder(L"kelvan-ipc-portable-");
    PlayerIpc ipc(String(folder.c_str()), nullptr);
    CHECK(ipc.Portable());

    LRESULT version = 0;
    REQUIRE(ipc.Answer(0, IPC_GETVERSION, &version));
    CHECK(version == 0x5066);
    CHECK(version >= 0x2900);

    struct PathCase { LPARAM narrow, wide; std::wstring expected; };
    const PathCase cases[] = {
        {IPC_GETINIFILE, IPC_GETINIFILEW, folder + L"\\Kelvan.ini"},
        {IPC_GETINIDIRECTORY, IPC_GETINIDIRECTORYW, folder},
        {IPC_GETPLUGINDIRECTORY, IPC_GETPLUGINDIRECTORYW, folder},
    };
    for (const PathCase& c : cases) {
        CAPTURE(c.narrow);
        const char* narrow = NarrowAnswer(ipc, c.narrow);
        const wchar_t* wide = WideAnswer(ipc, c.wide);
        REQUIRE(narrow != nullptr);
        REQUIRE(wide != nullptr);
        CHECK(std::string(narrow) == Ansi(c.expected));
        CHECK(std::wstring(wide) == c.expected);
        // Plug-ins keep the pointer: asking again gives the same text at the same place.
        CHECK(NarrowAnswer(ipc, c.narrow) == narrow);
        CHECK(WideAnswer(ipc, c.wide) == wide);
    }
    // Deciding wrote nothing that stays: no probe, no ini file.
    CHECK(EntriesIn(folder) == 0);
    RemoveDirectoryW(folder.c_str());
}

TEST_CASE("requests the player does not know get no answer here") {
    PlayerIpc ipc(String(L"C:\\windows"), nullptr);
    // Without a service for embedded windows, 505 is one of them.
    const LPARAM unknown[] = {1, 2, 333, 337, 1333, 1337, 211, -1, 0x10000, 505};
    for (LPARAM request : unknown) {
        CAPTURE(request);
        LRESULT answer = 12345;
        CHECK_FALSE(ipc.Answer(0, request, &answer));
        CHECK(answer == 12345);
    }
}

TEST_CASE("an unwritable program folder sends the settings to a per-user folder, made on demand") {
    wchar_t appData[MAX_PATH] = {};
    REQUIRE(SUCCEEDED(SHGetFolderPathW(nullptr, CSIDL_APPDATA, nullptr, SHGFP_TYPE_CURRENT,
                                       appData)));
    std::wstring user = std::wstring(appData) + L"\\Kelvan Engine";
    RemoveDirectoryW(user.c_str());  // only when empty: a user's settings stay
    bool existedBefore = IsDirectory(user);

    // A folder that cannot be written to because it is not there.
    std::wstring program = NewFolder(L"kelvan-ipc-gone-") + L"\\missing";
    PlayerIpc ipc(String(program.c_str()), nullptr);
    CHECK_FALSE(ipc.Portable());
    CHECK(ipc.IniDirectory() == user);
    CHECK(ipc.IniFile() == user + L"\\Kelvan.ini");
    CHECK(ipc.PluginDirectory() == program);

    LRESULT version = 0;
    REQUIRE(ipc.Answer(0, IPC_GETVERSION, &version));
    if (!existedBefore) {
        // Nothing is made for a plug-in that never asks where its settings go.
        CHECK_FALSE(IsDirectory(user));
    }
    CHECK(std::wstring(WideAnswer(ipc, IPC_GETINIFILEW)) == user + L"\\Kelvan.ini");
    CHECK(IsDirectory(user));
    CHECK(std::string(NarrowAnswer(ipc, IPC_GETINIDIRECTORY)) == Ansi(user));
    CHECK(std::string(NarrowAnswer(ipc, IPC_GETPLUGINDIRECTORY)) == Ansi(program));
    // A plug-in can keep its settings there.
    CHECK(WritePrivateProfileStringA("test", "key", "7", NarrowAnswer(ipc, IPC_GETINIFILE)));
    CHECK(GetPrivateProfileIntW(L"test", L"key", 0, ipc.IniFile().c_str()) == 7);
    DeleteFileW(ipc.IniFile().c_str());
    if (!existedBefore) {
        RemoveDirectoryW(user.c_str());
    }
}

TEST_CASE("a folder the ANSI code page cannot spell reaches narrow plug-ins in its short form") {
    // Cyrillic and CJK letters: no single-byte Western code page has them.
    std::wstring folder = NewFolder(L"kelvan-ipc-\x0416\x4E2D-");
    REQUIRE(IsDirectory(folder));
    PlayerIpc ipc(String(folder.c_str()), nullptr);
    CHECK(ipc.Portable());
    CHECK(std::wstring(WideAnswer(ipc, IPC_GETINIDIRECTORYW)) == folder);

    std::string directory = NarrowAnswer(ipc, IPC_GETINIDIRECTORY);
    std::string file = NarrowAnswer(ipc, IPC_GETINIFILE);
    CAPTURE(directory);
    CHECK(directory.find('?') == std::string::npos);
    DWORD attributes = GetFileAttributesA(directory.c_str());
    CHECK(attributes != INVALID_FILE_ATTRIBUTES);
    CHECK((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0);
    CHECK(file == directory + "\\Kelvan.ini");
    CHECK(std::string(NarrowAnswer(ipc, IPC_GETPLUGINDIRECTORY)) == directory);
    // The narrow ini path works for a plug-in that writes there, and it is the same file.
    CHECK(WritePrivateProfileStringA("test", "key", "9", file.c_str()));
    CHECK(GetPrivateProfileIntW(L"test", L"key", 0, (folder + L"\\Kelvan.ini").c_str()) == 9);
    DeleteFileW((folder + L"\\Kelvan.ini").c_str());
    RemoveDirectoryW(folder.c_str());
}

TEST_CASE("the play state and the position come from the playback it is handed") {
    struct PlaybackCase {
        bool hasPlayback, playing;
        long long milliseconds;
        LRESULT isPlaying, outputTime;
    };
    const PlaybackCase cases[] = {
        {true, true, 1234, 1, 1234},
        {true, false, 1234, 0, 1234},  // stopped: the position where it stopped
        {true, true, 0, 1, 0},
        {true, true, 0x7fffffffLL + 5, 1, 0x7fffffff},  // after 24 days it stays at the most
        {true, true, -3, 1, 0},
        {false, false, 0, 0, 0},
    };
    for (const PlaybackCase& c : cases) {
        CAPTURE(c.milliseconds);
        CAPTURE(c.hasPlayback);
        FixedPlayback playback;
        playback.playing = c.playing;
        playback.milliseconds = c.milliseconds;
        PlayerIpc ipc(String(L"C:\\windows"), c.hasPlayback ? &playback : nullptr);
        LRESULT answer = 12345;
        REQUIRE(ipc.Answer(0, IPC_ISPLAYING, &answer));
        CHECK(answer == c.isPlaying);
        REQUIRE(ipc.Answer(0, IPC_GETOUTPUTTIME, &answer));
        CHECK(answer == c.outputTime);
        // The position is read when asked, not when the object was made.
        playback.milliseconds = 77;
        REQUIRE(ipc.Answer(0, IPC_GETOUTPUTTIME, &answer));
        CHECK(answer == (c.hasPlayback ? 77 : 0));
        // Data 1 and 2 ask for the track's length, which has no meaning for live audio.
        answer = 12345;
        CHECK_FALSE(ipc.Answer(1, IPC_GETOUTPUTTIME, &answer));
        CHECK_FALSE(ipc.Answer(2, IPC_GETOUTPUTTIME, &answer));
        CHECK(answer == 12345);
    }
}
