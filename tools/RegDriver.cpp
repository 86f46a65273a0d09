// Registers an ASIO driver DLL under a name in this (Wine) prefix, or removes it.
//   regdriver add NAME CLSID DLLPATH
//   regdriver remove NAME [CLSID]      (with CLSID, the class key goes too)
// Exit code 0 on success, 1 on failure, 2 on wrong usage.
#include <windows.h>

#include <cstdio>
#include <string>

#include "DriverRegistration.h"

int wmain(int argc, wchar_t** argv) {
    std::wstring action = argc > 1 ? argv[1] : L"";
    if (action == L"add" && argc == 5) {
        std::wstring error;
        if (!WriteAsioDriverEntry(argv[2], argv[3], argv[4], &error)) {
            std::fwprintf(stderr, L"regdriver: %ls\n", error.c_str());
            return 1;
        }
        std::wprintf(L"regdriver: \"%ls\" is %ls (%ls)\n", argv[2], argv[4], argv[3]);
        return 0;
    }
    if (action == L"remove" && (argc == 3 || argc == 4)) {
        if (!DeleteAsioDriverEntry(argv[2], argc == 4 ? argv[3] : L"", argc == 4)) {
            std::fwprintf(stderr, L"regdriver: cannot remove \"%ls\"\n", argv[2]);
            return 1;
        }
        return 0;
    }
    std::fwprintf(stderr,
                  L"usage: regdriver add NAME CLSID DLLPATH\n"
                  L"       regdriver remove NAME [CLSID]\n");
    return 2;
}
