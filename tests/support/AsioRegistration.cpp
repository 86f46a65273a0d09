// Installs a driver the way a driver's own set-up does: its name under HKLM\SOFTWARE\ASIO and
// its class as an in-process server.

#include <windows.h>

#include <string>

#include "TestSupport.h"

namespace {

std::wstring ClassIdText(const CLSID& classId) {
    wchar_t text[64] = {};
    StringFromGUID2(classId, text, 64);
    return text;
}

bool SetString(HKEY key, const wchar_t* name, const std::wstring& value) {
    // The size counts the terminating null, which REG_SZ data should include: "Apartment" has 9
    // characters and takes 20 bytes.
    DWORD bytes = static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t));
    return RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                          bytes) == ERROR_SUCCESS;
}

bool WriteKey(HKEY root, const std::wstring& path, const wchar_t* name1,
              const std::wstring& value1, const wchar_t* name2, const std::wstring& value2) {
    HKEY key = nullptr;
    // This opens the key if it already exists, so registering again overwrites the values.
    if (RegCreateKeyExW(root, path.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr) !=
        ERROR_SUCCESS) {
        return false;
    }
    bool written = SetString(key, name1, value1) && SetString(key, name2, value2);
    RegCloseKey(key);
    return written;
}

}  // namespace

bool RegisterAsioDriver(const wchar_t* name, const CLSID& classId, const std::wstring& dllPath) {
    std::wstring classText = ClassIdText(classId);
    // The null name writes the key's default value, where COM looks for the server's DLL. If this
    // key fails, the ASIO entry is not attempted; if the ASIO entry fails, the class key stays
    // until UnregisterAsioDriver removes it.
    return WriteKey(HKEY_CLASSES_ROOT, L"CLSID\\" + classText + L"\\InprocServer32", nullptr,
                    dllPath, L"ThreadingModel", L"Apartment") &&
           WriteKey(HKEY_LOCAL_MACHINE, std::wstring(L"SOFTWARE\\ASIO\\") + name, L"CLSID",
                    classText, L"Description", name);
}

// Whole trees are deleted because InprocServer32 lies below the class key. The results are
// ignored, so a missing key goes unreported.
void UnregisterAsioDriver(const wchar_t* name, const CLSID& classId) {
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, (std::wstring(L"SOFTWARE\\ASIO\\") + name).c_str());
    RegDeleteTreeW(HKEY_CLASSES_ROOT, (L"CLSID\\" + ClassIdText(classId)).c_str());
}
