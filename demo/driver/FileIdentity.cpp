#include "FileIdentity.h"

#include <windows.h>

namespace {

// Opens for no access at all: the identity of a file that another program holds open is read too.
bool Identify(const std::wstring& path, BY_HANDLE_FILE_INFORMATION* information) {
    HANDLE file = CreateFileW(path.c_str(), 0,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return false;
    }
    bool known = GetFileInformationByHandle(file, information) != FALSE;
    CloseHandle(file);
    return known;
}

}  // namespace

bool IsSameFile(const std::wstring& first, const std::wstring& second) {
    BY_HANDLE_FILE_INFORMATION a, b;
    return Identify(first, &a) && Identify(second, &b) &&
           a.dwVolumeSerialNumber == b.dwVolumeSerialNumber &&
           a.nFileIndexHigh == b.nFileIndexHigh && a.nFileIndexLow == b.nFileIndexLow;
}
