#include "PlayerIpc.h"

#include <shlobj.h>

#include "winamp/WinampDsp.h"

namespace {

// A portable install keeps its settings beside the executable; we can tell by creating a probe
// file there that the system deletes again as soon as it is closed.
bool DirectoryIsWritable(const std::wstring& directory) {
    std::wstring probe = directory + L"\\.kelvan-write-probe";
    HANDLE file = CreateFileW(probe.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return false;
    }
    CloseHandle(file);
    return true;
}

// The per-user settings folder, %APPDATA%\Kelvan Engine, created when it does not exist yet.
std::wstring UserSettingsDirectory() {
    wchar_t appData[MAX_PATH] = {};
    if (FAILED(SHGetFolderPathW(nullptr, CSIDL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, appData))) {
        return std::wstring();
    }
    std::wstring directory = std::wstring(appData) + L"\\Kelvan Engine";
    CreateDirectoryW(directory.c_str(), nullptr);
    return directory;
}

// Plug-ins that ask for the narrow forms get them in the ANSI code page; a path that code page
// cannot spell is handed over in its short form, which it always can.
std::string Narrow(const std::wstring& path) {
    std::wstring source = path;
    BOOL lossy = FALSE;
    int size = WideCharToMultiByte(CP_ACP, 0, source.c_str(), -1, nullptr, 0, nullptr, &lossy);
    if (lossy) {
        wchar_t shortPath[MAX_PATH] = {};
        DWORD length = GetShortPathNameW(path.c_str(), shortPath, MAX_PATH);
        if (length > 0 && length < MAX_PATH) {
            source = shortPath;
            size = WideCharToMultiByte(CP_ACP, 0, source.c_str(), -1, nullptr, 0, nullptr,
                                       nullptr);
        }
    }
    if (size <= 0) {
        return std::string();
    }
    std::string text(static_cast<size_t>(size), '\0');
    WideCharToMultiByte(CP_ACP, 0, source.c_str(), -1, &text[0], size, nullptr, nullptr);
    text.resize(static_cast<size_t>(size - 1));
    return text;
}

}  // namespace

PlayerIpc::PlayerIpc(const String& applicationDirectory) {
    const wchar_t* directory = applicationDirectory.GetWideText();
    pluginDirectoryW = directory != nullptr ? directory : L"";
    iniDirectoryW = DirectoryIsWritable(pluginDirectoryW) ? pluginDirectoryW
                                                          : UserSettingsDirectory();
    iniFileW = iniDirectoryW + L"\\Kelvan.ini";
    pluginDirectoryA = Narrow(pluginDirectoryW);
    iniDirectoryA = Narrow(iniDirectoryW);
    iniFileA = Narrow(iniFileW);
}

bool PlayerIpc::Answer(LPARAM request, LRESULT* answer) const {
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
    default:
        return false;
    }
}
