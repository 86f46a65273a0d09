/*
 * Checks the class id and the name before it touches the registry, then writes the class first and
 * the listing last, so a host that finds the name also finds its class. Removal goes the other way
 * round.
 */
#include "DriverRegistration.h"

#include <windows.h>

namespace {

// The size is in bytes and counts the closing zero: "Apartment" takes 20.
bool SetString(HKEY key, const wchar_t* valueName, const std::wstring& value) {
    return RegSetValueExW(key, valueName, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                          static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t))) ==
           ERROR_SUCCESS;
}

// Creates the key with any missing parents, or opens the one there. A null valueName sets the
// default value.
bool WriteKey(const std::wstring& path, const wchar_t* valueName, const std::wstring& value,
              const wchar_t* secondName = nullptr, const std::wstring& secondValue = L"") {
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &key,
                        nullptr) != ERROR_SUCCESS) {
        return false;
    }
    bool ok = SetString(key, valueName, value);
    if (ok && secondName != nullptr) {
        ok = SetString(key, secondName, secondValue);
    }
    RegCloseKey(key);
    return ok;
}

// A key that was never there counts as removed, so a removal can be repeated.
bool Gone(LONG result) { return result == ERROR_SUCCESS || result == ERROR_FILE_NOT_FOUND; }

}  // namespace

bool WriteAsioDriverEntry(const std::wstring& name, const std::wstring& classId,
                          const std::wstring& dllPath, std::wstring* error) {
    CLSID parsed;
    if (classId.size() != 38 || classId[0] != L'{' ||
        CLSIDFromString(classId.c_str(), &parsed) != NOERROR) {
        *error = L"not a class id in braces: " + classId;
        return false;
    }
    // A backslash separates key levels: "a\b" would land in a key b below a. An empty name would
    // write into the ASIO key itself.
    if (name.empty() || name.find(L'\\') != std::wstring::npos) {
        *error = L"a driver name must be non-empty and hold no backslash";
        return false;
    }
    const std::wstring classKey = L"SOFTWARE\\Classes\\CLSID\\" + classId;
    if (!WriteKey(classKey, nullptr, name) ||
        !WriteKey(classKey + L"\\InprocServer32", nullptr, dllPath, L"ThreadingModel",
                  L"Apartment")) {
        *error = L"cannot write " + classKey;
        return false;
    }
    if (!WriteKey(L"SOFTWARE\\ASIO\\" + name, L"CLSID", classId, L"Description", name)) {
        *error = L"cannot write SOFTWARE\\ASIO\\" + name;
        return false;
    }
    return true;
}

bool DeleteAsioDriverEntry(const std::wstring& name, const std::wstring& classId,
                           bool removeClass) {
    bool ok = Gone(RegDeleteTreeW(HKEY_LOCAL_MACHINE, (L"SOFTWARE\\ASIO\\" + name).c_str()));
    // With an empty classId the path would name the whole CLSID tree.
    if (removeClass && !classId.empty()) {
        // The deletion stands before ok in the condition, so it is tried even when the first one
        // failed.
        ok = Gone(RegDeleteTreeW(HKEY_LOCAL_MACHINE,
                                 (L"SOFTWARE\\Classes\\CLSID\\" + classId).c_str())) &&
             ok;
    }
    return ok;
}
