/*
 * Turns the environment variables into one set of driver choices, filling in defaults and
 * rejecting values or combinations the driver cannot use.
 */
#include "DemoSettings.h"

#include <windows.h>

namespace {

// The value of an environment variable; empty when it is unset.
std::wstring Environment(const wchar_t* name) {
    wchar_t value[32768];
    DWORD length = GetEnvironmentVariableW(name, value, 32768);
    // A length of 32768 or more means the value did not fit and the buffer holds no usable text,
    // so it is treated like an unset variable.
    if (length == 0 || length >= 32768) {
        return std::wstring();
    }
    return std::wstring(value, length);
}

// A null module handle names the host's executable, not this DLL: C:\Host\app.exe gives
// C:\Host\demo-recording.wav.
std::wstring DefaultRecordingPath() {
    wchar_t path[MAX_PATH] = {};
    DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring directory(path, length);
    size_t slash = directory.find_last_of(L"\\/");
    directory = slash == std::wstring::npos ? std::wstring(L".") : directory.substr(0, slash);
    return directory + L"\\demo-recording.wav";
}

}  // namespace

// Fields are set as the checks proceed, so after a false answer the later ones may not have been
// assigned.
bool DemoSettings::Read(std::string* error) {
    inputPath = Environment(L"KELVAN_DEMO_INPUT");
    loopInput = Environment(L"KELVAN_DEMO_LOOP") != L"0";
    recordingPath = Environment(L"KELVAN_DEMO_RECORDING");
    if (recordingPath.empty()) {
        recordingPath = DefaultRecordingPath();
    }
    std::wstring type = Environment(L"KELVAN_DEMO_SAMPLE_TYPE");
    if (type.empty() || type == L"int32") {
        sampleType = ASIOSTInt32LSB;
    } else if (type == L"float32") {
        sampleType = ASIOSTFloat32LSB;
    } else {
        *error = "KELVAN_DEMO_SAMPLE_TYPE must be int32 or float32";
        return false;
    }
    std::wstring renderText = Environment(L"KELVAN_DEMO_RENDER");
    if (renderText != L"" && renderText != L"0" && renderText != L"1") {
        *error = "KELVAN_DEMO_RENDER must be 0 or 1";
        return false;
    }
    render = renderText == L"1";
    if (render && inputPath.empty()) {
        *error = "a render needs an input file (KELVAN_DEMO_INPUT)";
        return false;
    }
    // Overrides the loop choice: a repeating file would never give the short fill by which Stream
    // recognises a render's end.
    if (render) {
        loopInput = false;
    }
    return true;
}
