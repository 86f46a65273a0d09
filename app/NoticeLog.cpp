/*
 * Turns a notice into UTF-8 lines and writes them to standard error. The text is built in wide
 * characters, starting with the kind, and converted as a whole at the end, so that a single write
 * carries the entire notice.
 */
#include "NoticeLog.h"

#include <windows.h>

namespace {

std::string Utf8(const std::wstring& text) {
    if (text.empty()) {
        return std::string();
    }
    // The length is passed explicitly, so neither call counts a terminator; this one only
    // measures, the second fills the buffer.
    int length = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()),
                                     nullptr, 0, nullptr, nullptr);
    std::string bytes(static_cast<size_t>(length), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), &bytes[0],
                        length, nullptr, nullptr);
    return bytes;
}

}  // namespace

const wchar_t* NoticeKindName(NoticeKind kind) {
    switch (kind) {
    case NoticePluginNotLoaded: return L"plug-in not loaded";
    case NoticeDriver: return L"driver";
    case NoticePluginFaulted: return L"plug-in faulted";
    case NoticePluginSlow: return L"plug-in slow";
    case NoticePluginNotReturning: return L"plug-in not returning";
    }
    return L"notice";
}

std::string NoticeLogText(NoticeKind kind, const std::wstring& text) {
    std::wstring lines = L"Kelvan notice (";
    lines += NoticeKindName(kind);
    lines += L"): ";
    bool first = true;
    size_t start = 0;
    // Empty lines are dropped: "A\n\nB" gives "A" after the prefix, then "B" indented. When start
    // equals the size, the rest is empty and end + 1 stops the loop.
    while (start <= text.size()) {
        size_t end = text.find(L'\n', start);
        if (end == std::wstring::npos) {
            end = text.size();
        }
        std::wstring line = text.substr(start, end - start);
        if (!line.empty()) {
            lines += (first ? L"" : L"  ") + line + L"\n";
            first = false;
        }
        start = end + 1;
    }
    // With no line to print, the prefix still needs its line end.
    if (first) {
        lines += L"\n";
    }
    return Utf8(lines);
}

void LogNotice(NoticeKind kind, const std::wstring& text) {
    HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
    if (error == nullptr || error == INVALID_HANDLE_VALUE) {
        return;
    }
    std::string lines = NoticeLogText(kind, text);
    DWORD written = 0;
    WriteFile(error, lines.data(), static_cast<DWORD>(lines.size()), &written, nullptr);
}
