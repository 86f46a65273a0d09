#include "PlayerIpc.h"

#include <shlobj.h>

#include "EmbedWindowService.h"
#include "winamp/WinampDsp.h"

namespace {

const wchar_t kIniFileName[] = L"Kelvan.ini";

// A portable install keeps its settings beside the executable; we can tell by creating a probe
// file there that the system deletes again as soon as it is closed. The name is this process's
// own, so that two instances starting together do not take each other's probe for a refusal.
bool DirectoryIsWritable(const std::wstring& directory) {
    std::wstring probe = directory + L"\\.kelvan-write-probe-" +
                         std::to_wstring(GetCurrentProcessId());
    HANDLE file = CreateFileW(probe.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return false;
    }
    CloseHandle(file);
    return true;
}

// %APPDATA%\Kelvan Engine, or an empty text when the system names no such folder.
std::wstring UserSettingsDirectory() {
    wchar_t appData[MAX_PATH] = {};
    if (FAILED(SHGetFolderPathW(nullptr, CSIDL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, appData))) {
        return std::wstring();
    }
    return std::wstring(appData) + L"\\Kelvan Engine";
}

std::string ToAnsi(const std::wstring& text, BOOL* lossy) {
    int size = WideCharToMultiByte(CP_ACP, 0, text.c_str(), -1, nullptr, 0, nullptr, lossy);
    if (size <= 0) {
        return std::string();
    }
    std::string narrow(static_cast<size_t>(size), '\0');
    WideCharToMultiByte(CP_ACP, 0, text.c_str(), -1, &narrow[0], size, nullptr, nullptr);
    narrow.resize(static_cast<size_t>(size - 1));
    return narrow;
}

// Plug-ins that ask for the narrow forms get them in the ANSI code page; an existing path that
// the code page cannot spell is handed over in its short form, which it always can.
std::string Narrow(const std::wstring& path) {
    BOOL lossy = FALSE;
    std::string narrow = ToAnsi(path, &lossy);
    if (lossy) {
        wchar_t shortPath[MAX_PATH] = {};
        DWORD length = GetShortPathNameW(path.c_str(), shortPath, MAX_PATH);
        if (length > 0 && length < MAX_PATH) {
            narrow = ToAnsi(shortPath, nullptr);
        }
    }
    return narrow;
}

bool IsPathRequest(LPARAM request) {
    return request == IPC_GETINIFILE || request == IPC_GETINIDIRECTORY ||
           request == IPC_GETPLUGINDIRECTORY || request == IPC_GETINIFILEW ||
           request == IPC_GETINIDIRECTORYW || request == IPC_GETPLUGINDIRECTORYW;
}

// The position in milliseconds, as the int that plug-ins read; it stops at the largest one.
LRESULT OutputTime(const PlaybackStatus* playback) {
    const long long milliseconds = playback != nullptr ? playback->PlayedMilliseconds() : 0;
    const long long most = 0x7fffffffLL;
    return static_cast<LRESULT>(milliseconds < 0 ? 0 : milliseconds > most ? most : milliseconds);
}

}  // namespace

PlayerIpc::PlayerIpc(const String& applicationDirectory, const PlaybackStatus* playback)
    : portable(true), pathsReady(false), playback(playback), embedWindows(nullptr) {
    const wchar_t* directory = applicationDirectory.GetWideText();
    pluginDirectoryW = directory != nullptr ? directory : L"";
    iniDirectoryW = pluginDirectoryW;
    if (!DirectoryIsWritable(pluginDirectoryW)) {
        std::wstring user = UserSettingsDirectory();
        // Without a per-user folder the executable's stays: a plug-in then only fails to save.
        if (!user.empty()) {
            iniDirectoryW = user;
            portable = false;
        }
    }
    iniFileW = iniDirectoryW + L"\\" + kIniFileName;
}

void PlayerIpc::PreparePaths() {
    if (pathsReady) {
        return;
    }
    pathsReady = true;
    if (!portable) {
        CreateDirectoryW(iniDirectoryW.c_str(), nullptr);
    }
    pluginDirectoryA = Narrow(pluginDirectoryW);
    iniDirectoryA = Narrow(iniDirectoryW);
    // The file need not exist yet, so only its folder can have a short form.
    iniFileA = iniDirectoryA + "\\" + ToAnsi(kIniFileName, nullptr);
}

bool PlayerIpc::Answer(WPARAM data, LPARAM request, LRESULT* answer) {
    if (IsPathRequest(request)) {
        PreparePaths();
    }
    switch (request) {
    case IPC_GETVERSION:
        *answer = kPlayerVersion;
        return true;
    case IPC_GETINIFILE:
        *answer = reinterpret_cast<LRESULT>(iniFileA.c_str());
        return true;
    case IPC_GETINIDIRECTORY:
        *answer = reinterpret_cast<LRESULT>(iniDirectoryA.c_str());
        return true;
    case IPC_GETPLUGINDIRECTORY:
        *answer = reinterpret_cast<LRESULT>(pluginDirectoryA.c_str());
        return true;
    case IPC_GETINIFILEW:
        *answer = reinterpret_cast<LRESULT>(iniFileW.c_str());
        return true;
    case IPC_GETINIDIRECTORYW:
        *answer = reinterpret_cast<LRESULT>(iniDirectoryW.c_str());
        return true;
    case IPC_GETPLUGINDIRECTORYW:
        *answer = reinterpret_cast<LRESULT>(pluginDirectoryW.c_str());
        return true;
    case IPC_ISPLAYING:
        *answer = playback != nullptr && playback->IsPlaying() ? 1 : 0;
        return true;
    case IPC_GETOUTPUTTIME:
        // Data 0 asks for the position; the other forms (the track's length) are not answered.
        if (data != 0) {
            return false;
        }
        *answer = OutputTime(playback);
        return true;
    case IPC_GET_EMBEDIF:
        if (embedWindows == nullptr) {
            return false;
        }
        // The first form answers the function; the second applies it to the state in wParam.
        *answer = data == 0
                      ? reinterpret_cast<LRESULT>(&EmbedWindowService::EmbedFunction)
                      : reinterpret_cast<LRESULT>(embedWindows->CreateFrame(
                            reinterpret_cast<embedWindowState*>(data)));
        return true;
    default:
        return false;
    }
}
