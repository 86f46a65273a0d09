/*
 * Turns a driver's name into a live instance: it looks for the registry key of that name, reads
 * the class id stored there and has COM create the object in the process. One instance is held at
 * a time, and loadResult and createError record how far the last load came.
 */
#include "asio/host/AsioDrivers.h"

#include <objbase.h>
#include <cstring>

AsioDrivers* asioDrivers = nullptr;

// The host functions stop using a driver whose instance the list lets go (AsioHost.cpp).
void ForgetActiveDriver();

namespace {

// Reads the CLSID string value of HKEY_LOCAL_MACHINE\SOFTWARE\ASIO\<keyName>; answers S_OK or
// why it could not.
HRESULT ReadDriverClassId(const wchar_t* keyName, CLSID* classId) {
    HKEY asioKey = nullptr;
    LONG opened = RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\ASIO", 0, KEY_READ, &asioKey);
    if (opened != ERROR_SUCCESS) {
        return HRESULT_FROM_WIN32(opened);
    }
    wchar_t text[64] = {};
    DWORD type = 0;
    // Leaves out the last character of the zeroed array, so the text stays terminated. Values that
    // are not plain strings are refused by RRF_RT_REG_SZ.
    DWORD size = sizeof(text) - sizeof(wchar_t);
    LONG result = RegGetValueW(asioKey, keyName, L"CLSID", RRF_RT_REG_SZ, &type, text, &size);
    RegCloseKey(asioKey);
    if (result != ERROR_SUCCESS) {
        return HRESULT_FROM_WIN32(result);
    }
    return CLSIDFromString(text, classId) == NOERROR ? S_OK : CO_E_CLASSSTRING;
}

// Finds the key under HKEY_LOCAL_MACHINE\SOFTWARE\ASIO whose name equals name exactly.
bool FindDriverKey(const char* name, wchar_t* keyName, DWORD keyNameSize) {
    HKEY asioKey = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\ASIO", 0, KEY_READ, &asioKey) !=
        ERROR_SUCCESS) {
        return false;
    }
    bool found = false;
    for (DWORD index = 0; !found; ++index) {
        // Set again each round, because RegEnumKeyExW takes the buffer size here and replaces it
        // with the length of the name found.
        DWORD length = keyNameSize;
        if (RegEnumKeyExW(asioKey, index, keyName, &length, nullptr, nullptr, nullptr, nullptr) !=
            ERROR_SUCCESS) {
            // Running out of keys ends the search this way too, with found still false.
            break;
        }
        char narrow[256] = {};
        if (WideCharToMultiByte(CP_ACP, 0, keyName, -1, narrow, sizeof(narrow), nullptr,
                                nullptr) > 0) {
            // The key name is compared in the ANSI code page, as name is a narrow string; upper
            // and lower case count as different.
            found = std::strcmp(narrow, name) == 0;
        }
    }
    RegCloseKey(asioKey);
    return found;
}

}  // namespace

AsioDrivers::AsioDrivers()
    : current(nullptr), comInitialised(false), loadResult(AsioDriverNotInstalled),
      createError(S_OK) {}

AsioDrivers::~AsioDrivers() {
    // The driver is a COM object, so it is released before COM is shut down.
    removeCurrentDriver();
    if (comInitialised) {
        CoUninitialize();
    }
}

bool AsioDrivers::loadDriver(const char* name) {
    // The old driver goes first, so a load that fails leaves no current driver.
    removeCurrentDriver();
    loadResult = AsioDriverNotInstalled;
    createError = S_OK;
    if (name == nullptr) {
        return false;
    }
    if (!comInitialised) {
        HRESULT result = CoInitialize(nullptr);
        // S_FALSE means COM was already initialised on this thread, but it still has to be matched
        // by a CoUninitialize. A failure must not be, so the flag stays false and loading goes on.
        comInitialised = result == S_OK || result == S_FALSE;
    }
    wchar_t keyName[256] = {};
    if (!FindDriverKey(name, keyName, 256)) {
        return false;
    }
    // The key exists from here on, so a later failure means the driver is listed but could not be
    // created.
    loadResult = AsioDriverNotCreated;
    CLSID classId = {};
    createError = ReadDriverClassId(keyName, &classId);
    if (FAILED(createError)) {
        return false;
    }
    // The class id serves as the interface id too.
    void* driver = nullptr;
    createError = CoCreateInstance(classId, nullptr, CLSCTX_INPROC_SERVER, classId, &driver);
    if (FAILED(createError) || driver == nullptr) {
        // A success code that comes with a null pointer is recorded as E_NOINTERFACE, so that
        // lastCreateError never reports success for a failed load.
        createError = FAILED(createError) ? createError : E_NOINTERFACE;
        return false;
    }
    createError = S_OK;
    loadResult = AsioDriverLoaded;
    current = static_cast<IASIO*>(driver);
    return true;
}

void AsioDrivers::removeCurrentDriver() {
    // Some drivers tear themselves down on the first Release, whatever the count: release once.
    IASIO* driver = current;
    // Cleared before the calls below, so a nested call finds nothing to release. The host
    // functions let go of the driver before Release may destroy it.
    current = nullptr;
    if (driver != nullptr) {
        ForgetActiveDriver();
        driver->Release();
    }
}

bool loadAsioDriver(char* name) {
    if (asioDrivers == nullptr) {
        asioDrivers = new AsioDrivers();
    }
    return asioDrivers->loadDriver(name);
}
