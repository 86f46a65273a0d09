/*
 * Builds one time-stamped UTF-8 line from a text and delivers it to the standard error and a log
 * file, then shows the text in a box if asked. The line is made once, so both places get the same
 * bytes. An empty folder name stands for "no such folder" throughout: the append refuses it, which
 * leads from the program's folder to the settings folder.
 */
#include "ProgramEnd.h"

#include <cstdio>

namespace {

const wchar_t kLogName[] = L"Kelvan.log";

std::string Utf8(const std::wstring& text) {
    if (text.empty()) {
        return std::string();
    }
    // The first call only measures. Passing the text's size instead of -1 keeps the terminating
    // null out of the count and the result.
    const int length = WideCharToMultiByte(CP_UTF8, 0, text.c_str(),
                                           static_cast<int>(text.size()), nullptr, 0, nullptr,
                                           nullptr);
    std::string bytes(static_cast<size_t>(length), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), &bytes[0],
                        length, nullptr, nullptr);
    return bytes;
}

// The folder of the running program, without a trailing backslash.
std::wstring ProgramFolder() {
    wchar_t path[MAX_PATH] = {};
    const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
    // A path that does not fit returns MAX_PATH and a failure returns 0; both end as an empty
    // folder rather than a cut one.
    std::wstring folder(path, length < MAX_PATH ? length : 0);
    const size_t cut = folder.find_last_of(L'\\');
    return cut == std::wstring::npos ? std::wstring() : folder.substr(0, cut);
}

// %APPDATA%\Kelvan Engine, made when missing; empty when the system names no such folder.
std::wstring SettingsFolder() {
    wchar_t appData[MAX_PATH] = {};
    const DWORD length = GetEnvironmentVariableW(L"APPDATA", appData, MAX_PATH);
    // When the buffer is too small, the answer is the size needed, so it is at least MAX_PATH.
    if (length == 0 || length >= MAX_PATH) {
        return std::wstring();
    }
    std::wstring folder = std::wstring(appData) + L"\\Kelvan Engine";
    CreateDirectoryW(folder.c_str(), nullptr);
    return folder;
}

}  // namespace

std::string ProgramEndLine(const std::wstring& text, const SYSTEMTIME& localTime) {
    wchar_t stamp[32];
    std::swprintf(stamp, 32, L"%04u-%02u-%02u %02u:%02u:%02u ", localTime.wYear,
                  localTime.wMonth, localTime.wDay, localTime.wHour, localTime.wMinute,
                  localTime.wSecond);
    std::wstring line = stamp;
    bool space = false;
    for (wchar_t c : text) {
        if (c == L'\r' || c == L'\n') {
            // The space is only noted here and written before the next character, so "a\r\nb"
            // becomes "a b" and line breaks at the end leave nothing behind.
            space = !line.empty() && line.back() != L' ';
            continue;
        }
        if (space) {
            line += L' ';
            space = false;
        }
        line += c;
    }
    return Utf8(line) + "\r\n";
}

bool AppendProgramEndLine(const std::wstring& folder, const std::string& line) {
    if (folder.empty()) {
        return false;
    }
    const std::wstring path = folder + L"\\" + kLogName;
    // With append access alone, each write lands at the file's end, and the sharing flags let
    // another process write the log meanwhile.
    HANDLE file = CreateFileW(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return false;
    }
    DWORD written = 0;
    const bool wrote = WriteFile(file, line.data(), static_cast<DWORD>(line.size()), &written,
                                 nullptr) != 0 &&
                       written == line.size();
    CloseHandle(file);
    return wrote;
}

void SayWhyProgramEnds(const std::wstring& text, bool showBox) {
    SYSTEMTIME now;
    GetLocalTime(&now);
    const std::string line = ProgramEndLine(text, now);
    HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
    // A program without a console may have a null handle here.
    if (error != nullptr && error != INVALID_HANDLE_VALUE) {
        DWORD written = 0;
        WriteFile(error, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
    }
    if (!AppendProgramEndLine(ProgramFolder(), line)) {
        AppendProgramEndLine(SettingsFolder(), line);
    }
    if (showBox) {
        MessageBoxW(nullptr, text.c_str(), L"Kelvan",
                    MB_OK | MB_ICONERROR | MB_TOPMOST | MB_SETFOREGROUND);
    }
}
