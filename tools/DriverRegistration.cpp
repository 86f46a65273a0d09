/*
 * Lists an ASIO driver in the registry under a name and its COM class, and takes it out again
 * without losing another driver's entry. An add refuses a name held by another driver unless told
 * to replace it, and then saves that entry first. It leaves a record of the class it wrote, by
 * which later calls know the entry as their own. A removal puts a saved entry back before it drops
 * the record. Everything is kept in the registry, so the two may run in different processes.
 */
#include "DriverRegistration.h"

#include <windows.h>

#include <cwchar>

#include "platform/ProductNames.h"

namespace {

const wchar_t kAsioKey[] = L"SOFTWARE\\ASIO";
const wchar_t kClassesKey[] = L"SOFTWARE\\Classes\\CLSID\\";
// What this library registered under each name, and the entry it replaced there (a copy of the
// whole key, under "Replaced").
const wchar_t kProductKey[] = L"SOFTWARE\\Kelvan Engine";
const wchar_t kRecordsKey[] = L"SOFTWARE\\Kelvan Engine\\Driver registrations";

std::wstring EntryKey(const std::wstring& name) { return std::wstring(kAsioKey) + L"\\" + name; }
std::wstring RecordKey(const std::wstring& name) {
    return std::wstring(kRecordsKey) + L"\\" + name;
}
std::wstring ReplacedKey(const std::wstring& name) { return RecordKey(name) + L"\\Replaced"; }

// A null valueName reads the key's default value. On failure text is left alone, which the callers
// use: their strings start empty and stay so.
bool ReadString(const std::wstring& key, const wchar_t* valueName, std::wstring* text) {
    wchar_t buffer[1024] = {};
    DWORD size = sizeof(buffer) - sizeof(wchar_t);
    if (RegGetValueW(HKEY_LOCAL_MACHINE, key.c_str(), valueName, RRF_RT_REG_SZ, nullptr, buffer,
                     &size) != ERROR_SUCCESS) {
        return false;
    }
    *text = buffer;
    return true;
}

bool KeyExists(const std::wstring& path) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) {
        return false;
    }
    RegCloseKey(key);
    return true;
}

bool SetString(HKEY key, const wchar_t* valueName, const std::wstring& value) {
    return RegSetValueExW(key, valueName, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                          static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t))) ==
           ERROR_SUCCESS;
}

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

// A key that was not there counts as deleted, so removals can be repeated and an add can clear a
// key that may not exist.
bool Gone(LONG result) { return result == ERROR_SUCCESS || result == ERROR_FILE_NOT_FOUND; }

bool DeleteTree(const std::wstring& path) {
    return Gone(RegDeleteTreeW(HKEY_LOCAL_MACHINE, path.c_str()));
}

// Copies the key from, its values and subkeys, into to (created when missing).
bool CopyKey(const std::wstring& from, const std::wstring& to) {
    HKEY source = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, from.c_str(), 0, KEY_READ, &source) != ERROR_SUCCESS) {
        return false;
    }
    HKEY target = nullptr;
    bool ok = RegCreateKeyExW(HKEY_LOCAL_MACHINE, to.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                              nullptr, &target, nullptr) == ERROR_SUCCESS;
    if (ok) {
        // Adds to whatever the target already holds, so callers delete the target first when they
        // need an exact copy.
        ok = RegCopyTreeW(source, nullptr, target) == ERROR_SUCCESS;
        RegCloseKey(target);
    }
    RegCloseKey(source);
    return ok;
}

// Class ids compare as ids, whatever their letters' case.
bool SameClass(const std::wstring& a, const std::wstring& b) {
    CLSID first, second;
    // If either text does not parse as a class id, they are compared as text, again ignoring case.
    if (CLSIDFromString(a.c_str(), &first) == NOERROR &&
        CLSIDFromString(b.c_str(), &second) == NOERROR) {
        return IsEqualCLSID(first, second) != 0;
    }
    return _wcsicmp(a.c_str(), b.c_str()) == 0;
}

bool IsProjectDriver(const std::wstring& classId) {
    return SameClass(classId, kDemoDriverClassIdText) ||
           SameClass(classId, kSystemAudioClassIdText) ||
           SameClass(classId, kJackDriverClassIdText);
}

// What a name holds now: whether there is an entry, and its class id (empty when it has none).
struct Entry {
    bool exists;
    std::wstring classId;
};

Entry ReadEntry(const std::wstring& name) {
    Entry entry = {KeyExists(EntryKey(name)), L""};
    if (entry.exists) {
        ReadString(EntryKey(name), L"CLSID", &entry.classId);
    }
    return entry;
}

// The entry is what this library registered there, or one of the project's own drivers.
bool IsOurs(const std::wstring& name, const Entry& entry) {
    std::wstring recorded;
    // The record counts only while the entry still holds the recorded class. If another installer
    // has taken the name since, the classes differ and the entry is no longer ours.
    if (ReadString(RecordKey(name), L"CLSID", &recorded) && SameClass(recorded, entry.classId)) {
        return true;
    }
    return !entry.classId.empty() && IsProjectDriver(entry.classId);
}

// The driver a name holds, for the user: its description, class id and DLL.
std::wstring Describe(const std::wstring& name, const Entry& entry) {
    std::wstring description;
    ReadString(EntryKey(name), L"Description", &description);
    std::wstring dll;
    const bool hasDll =
        !entry.classId.empty() &&
        ReadString(std::wstring(kClassesKey) + entry.classId + L"\\InprocServer32", nullptr, &dll);
    std::wstring text = L"\"" + name + L"\" is registered to another driver: ";
    text += description.empty() ? std::wstring(L"(no description)") : L"\"" + description + L"\"";
    text += L", class " + (entry.classId.empty() ? std::wstring(L"(none)") : entry.classId);
    text += hasDll ? L", " + dll : std::wstring(L", no DLL registered for that class");
    return text;
}

// Whether any driver name in SOFTWARE\ASIO still uses the class.
bool ClassInUse(const std::wstring& classId) {
    HKEY asio = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kAsioKey, 0, KEY_READ, &asio) != ERROR_SUCCESS) {
        return false;
    }
    bool used = false;
    wchar_t subkey[256];
    for (DWORD i = 0; !used; ++i) {
        // Set anew each time round, because RegEnumKeyExW overwrites it with the length of the
        // name it found. A key name has at most 255 characters, so 256 with the terminator is
        // enough.
        DWORD length = 256;
        if (RegEnumKeyExW(asio, i, subkey, &length, nullptr, nullptr, nullptr, nullptr) !=
            ERROR_SUCCESS) {
            break;
        }
        std::wstring named;
        used = ReadString(std::wstring(kAsioKey) + L"\\" + subkey, L"CLSID", &named) &&
               SameClass(named, classId);
    }
    RegCloseKey(asio);
    return used;
}

// Drops the record of a name, and the product's keys once they hold nothing.
void DropRecord(const std::wstring& name) {
    DeleteTree(RecordKey(name));
    // RegDeleteKeyW fails on a key that still has subkeys, so records of other names keep both
    // keys alive. The inner key has to go first for the outer one to become empty.
    RegDeleteKeyW(HKEY_LOCAL_MACHINE, kRecordsKey);
    RegDeleteKeyW(HKEY_LOCAL_MACHINE, kProductKey);
}

}  // namespace

RegistrationOutcome WriteAsioDriverEntry(const std::wstring& name, const std::wstring& classId,
                                         const std::wstring& dllPath, bool replace,
                                         std::wstring* message) {
    CLSID parsed;
    // A class id in braces has 38 characters. Length and brace are tested as well because
    // CLSIDFromString also accepts a program id, which would be no use as a key name under CLSID.
    if (classId.size() != 38 || classId[0] != L'{' ||
        CLSIDFromString(classId.c_str(), &parsed) != NOERROR) {
        *message = L"not a class id in braces: " + classId;
        return RegistrationOutcome::Failed;
    }
    // A backslash would make the name a path of nested keys, and an empty name would point at the
    // ASIO key itself, which is later deleted as a tree.
    if (name.empty() || name.find(L'\\') != std::wstring::npos) {
        *message = L"a driver name must be non-empty and hold no backslash";
        return RegistrationOutcome::Failed;
    }
    const Entry entry = ReadEntry(name);
    // An entry with the same class may be overwritten even without a record, as when only the DLL
    // path changes. A free name is never held by another.
    const bool another = entry.exists && !SameClass(entry.classId, classId) && !IsOurs(name, entry);
    if (another && !replace) {
        *message = Describe(name, entry) + L"; left as it is";
        return RegistrationOutcome::HeldByAnother;
    }
    if (another) {
        // The one kept is the one this replaces now; an older one was replaced by it since.
        if (!DeleteTree(ReplacedKey(name)) || !CopyKey(EntryKey(name), ReplacedKey(name))) {
            *message = L"cannot keep the registration it replaces under " + RecordKey(name);
            return RegistrationOutcome::Failed;
        }
        *message = Describe(name, entry) + L"; replaced, and kept for regdriver remove";
    }
    const std::wstring classKey = kClassesKey + classId;
    // The class is written before the name that points to it, so a host that finds the new entry
    // also finds its DLL.
    if (!WriteKey(classKey, nullptr, name) ||
        !WriteKey(classKey + L"\\InprocServer32", nullptr, dllPath, L"ThreadingModel",
                  L"Apartment")) {
        *message = L"cannot write " + classKey;
        return RegistrationOutcome::Failed;
    }
    // The entry is written afresh: nothing of the driver it held stays in it.
    if (!DeleteTree(EntryKey(name)) ||
        !WriteKey(EntryKey(name), L"CLSID", classId, L"Description", name)) {
        *message = L"cannot write " + EntryKey(name);
        return RegistrationOutcome::Failed;
    }
    // Without this record a later add or remove would take a class that is not one of the
    // project's for another driver's. The saved entry lies below this key and is not touched by
    // the write.
    if (!WriteKey(RecordKey(name), L"CLSID", classId)) {
        *message = L"cannot write " + RecordKey(name);
        return RegistrationOutcome::Failed;
    }
    return RegistrationOutcome::Done;
}

RegistrationOutcome DeleteAsioDriverEntry(const std::wstring& name, const std::wstring& classId,
                                          bool removeClass, std::wstring* message) {
    const Entry entry = ReadEntry(name);
    // A missing entry is no error: the removal goes on to clear a leftover record and the class.
    if (entry.exists && !IsOurs(name, entry)) {
        *message = Describe(name, entry) + L"; left as it is";
        return RegistrationOutcome::HeldByAnother;
    }
    if (!DeleteTree(EntryKey(name))) {
        *message = L"cannot remove " + EntryKey(name);
        return RegistrationOutcome::Failed;
    }
    // The entry was deleted just above, so the copy brings back the saved driver with nothing of
    // ours mixed in. The record may only be dropped afterwards, since the saved copy lies inside
    // it.
    if (KeyExists(ReplacedKey(name))) {
        if (!CopyKey(ReplacedKey(name), EntryKey(name))) {
            *message = L"cannot put back the registration kept under " + ReplacedKey(name);
            return RegistrationOutcome::Failed;
        }
        *message = L"\"" + name + L"\" is again the driver it was before";
    }
    DropRecord(name);
    // Asked only after the name's own entry is gone or put back, so the removed entry does not
    // count as a user, while another name with the same class keeps it registered.
    if (removeClass && !classId.empty() && !ClassInUse(classId) &&
        !DeleteTree(std::wstring(kClassesKey) + classId)) {
        *message = L"cannot remove " + std::wstring(kClassesKey) + classId;
        return RegistrationOutcome::Failed;
    }
    return RegistrationOutcome::Done;
}
