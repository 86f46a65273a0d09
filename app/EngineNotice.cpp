#include "EngineNotice.h"

#include "ModuleFile.h"

namespace {

// Why LoadLibraryW failed, when the file's headers say it; null when they leave it to the
// system's text.
const wchar_t* LoadProblem(const ModuleFileInfo& file, DWORD systemError) {
    switch (file.kind) {
    case ModuleFileAbsent:
        return L"The file is missing.";
    case ModuleFileFolder:
        return L"That is a folder, not a file.";
    case ModuleFileNotModule:
        return L"The file is not a DLL at all.";
    case ModuleFile64:
        return file.library ? L"The file is a 64-bit DLL; Kelvan loads 32-bit plug-ins."
                            : L"The file is a 64-bit program, not a DLL; Kelvan loads 32-bit "
                              L"plug-ins.";
    case ModuleFileOther32:
        return L"The file is a DLL for another processor; Kelvan loads plug-ins built for x86 "
               L"(32-bit Intel and AMD).";
    case ModuleFileUnreadable:
        return L"The file could not be read.";
    case ModuleFileX86:
        if (systemError == ERROR_MOD_NOT_FOUND) {
            return L"The file is there, but a DLL that it needs could not be found.";
        }
        return L"The file could not be loaded.";
    }
    return L"The file could not be loaded.";
}

bool IsDigit(wchar_t c) {
    return c >= L'0' && c <= L'9';
}

bool ShowsSystemText(const ModuleFileInfo& file) {
    return file.kind == ModuleFileX86 || file.kind == ModuleFileUnreadable;
}

}  // namespace

std::wstring SystemErrorText(DWORD error, const std::wstring& insert) {
    wchar_t raw[512] = L"";
    DWORD length = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                  nullptr, error, 0, raw, 512, nullptr);
    std::wstring text;
    for (DWORD i = 0; i < length; ++i) {
        if (raw[i] != L'%' || !IsDigit(raw[i + 1])) {
            text += raw[i];
            continue;
        }
        int number = 0;
        while (i + 1 < length && IsDigit(raw[i + 1])) {
            number = number * 10 + (raw[++i] - L'0');
        }
        if (number == 1) {
            text += insert;
        }
    }
    while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n' || text.back() == L' ')) {
        text.pop_back();
    }
    return text;
}

std::wstring PluginNoticeText(const PluginStatus& status) {
    std::wstring problem;
    std::wstring systemText;
    switch (status.result) {
    case PluginLoaded:
        return std::wstring();
    case PluginFileMissing: {
        ModuleFileInfo file = InspectModuleFile(status.path);
        problem = LoadProblem(file, status.systemError);
        if (ShowsSystemText(file) && status.systemError != 0) {
            systemText = SystemErrorText(status.systemError, status.path);
        }
        break;
    }
    case PluginNoExport:
        problem = L"The file is not a DSP plug-in: it has no winampDSPGetHeader2 function.";
        break;
    case PluginNoHeader:
        problem = L"The plug-in returned no header.";
        break;
    case PluginNoModule:
        problem = L"The plug-in offers no effect module.";
        break;
    case PluginInitRefused:
        problem = L"The plug-in refused to start: its Init answered " +
                  std::to_wstring(status.initAnswer) + L".";
        break;
    }
    std::wstring text = L"Kelvan could not load its effect plug-in.\n\nLooked for: ";
    text += status.path;
    text += L"\n";
    text += problem;
    if (!systemText.empty()) {
        text += L"\n";
        text += systemText;
    }
    text += L"\n\nAudio passes through unchanged.";
    return text;
}
