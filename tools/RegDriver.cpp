// Registers an ASIO driver DLL under a name in this (Wine) prefix, or removes it.
//   regdriver add [--replace] NAME CLSID DLLPATH
//   regdriver remove NAME [CLSID]      (with CLSID, the class key goes too, unless another name
//                                       still uses it)
// A name that another driver holds is never overwritten or removed: add refuses unless told
// --replace, and then keeps that driver's entry, which remove puts back (DriverRegistration.h).
// Exit code 0 on success, 1 on failure, 2 on wrong usage, 3 when the name is another driver's
// (nothing was changed; the line says which driver holds it).
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

#include "DriverRegistration.h"

namespace {

const int kFailed = 1;
const int kUsage = 2;
const int kHeldByAnother = 3;

int Usage() {
    std::fwprintf(stderr,
                  L"usage: regdriver add [--replace] NAME CLSID DLLPATH\n"
                  L"       regdriver remove NAME [CLSID]\n");
    return kUsage;
}

int Refused(const std::wstring& message, bool adding) {
    std::fwprintf(stderr, L"regdriver: %ls%ls\n", message.c_str(),
                  adding ? L" (regdriver add --replace replaces it and keeps it, and regdriver "
                           L"remove then puts it back)"
                         : L" (regdriver removes only what it registered)");
    return kHeldByAnother;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    std::vector<std::wstring> arguments(argv + 1, argv + argc);
    const std::wstring action = arguments.empty() ? L"" : arguments[0];
    if (action == L"add") {
        const bool replace = arguments.size() > 1 && arguments[1] == L"--replace";
        const size_t first = replace ? 2 : 1;
        if (arguments.size() != first + 3) {
            return Usage();
        }
        const std::wstring& name = arguments[first];
        const std::wstring& classId = arguments[first + 1];
        const std::wstring& dll = arguments[first + 2];
        std::wstring message;
        switch (WriteAsioDriverEntry(name, classId, dll, replace, &message)) {
        case RegistrationOutcome::HeldByAnother:
            return Refused(message, true);
        case RegistrationOutcome::Failed:
            std::fwprintf(stderr, L"regdriver: %ls\n", message.c_str());
            return kFailed;
        case RegistrationOutcome::Done:
            break;
        }
        if (!message.empty()) {
            std::wprintf(L"regdriver: %ls\n", message.c_str());
        }
        std::wprintf(L"regdriver: \"%ls\" is %ls (%ls)\n", name.c_str(), dll.c_str(),
                     classId.c_str());
        return 0;
    }
    if (action == L"remove" && (arguments.size() == 2 || arguments.size() == 3)) {
        std::wstring message;
        switch (DeleteAsioDriverEntry(arguments[1], arguments.size() == 3 ? arguments[2] : L"",
                                      arguments.size() == 3, &message)) {
        case RegistrationOutcome::HeldByAnother:
            return Refused(message, false);
        case RegistrationOutcome::Failed:
            std::fwprintf(stderr, L"regdriver: cannot remove \"%ls\": %ls\n",
                          arguments[1].c_str(), message.c_str());
            return kFailed;
        case RegistrationOutcome::Done:
            break;
        }
        if (!message.empty()) {
            std::wprintf(L"regdriver: %ls\n", message.c_str());
        }
        return 0;
    }
    return Usage();
}
