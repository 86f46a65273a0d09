#include "ImportSlots.h"

#include <cstring>

namespace {

// A DLL of the plug-in's own may well export an "exit" of its own meaning.
bool IsSystemLibrary(const char* name) {
    const char* prefixes[] = {"kernel32", "kernelbase", "ntdll", "msvcr", "ucrtbase",
                              "api-ms-win-", "crtdll"};
    for (const char* prefix : prefixes) {
        if (_strnicmp(name, prefix, std::strlen(prefix)) == 0) {
            return true;
        }
    }
    return false;
}

const IMAGE_NT_HEADERS32* Headers(HMODULE module) {
    const BYTE* base = reinterpret_cast<const BYTE*>(module);
    const IMAGE_DOS_HEADER* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    if (module == nullptr || dos->e_magic != IMAGE_DOS_SIGNATURE) {
        return nullptr;
    }
    const IMAGE_NT_HEADERS32* headers =
        reinterpret_cast<const IMAGE_NT_HEADERS32*>(base + dos->e_lfanew);
    return headers->Signature == IMAGE_NT_SIGNATURE ? headers : nullptr;
}

const ImportRedirect* Named(const ImportRedirect* redirects, int count, const char* name) {
    for (int i = 0; name != nullptr && i < count; ++i) {
        if (std::strcmp(redirects[i].name, name) == 0) {
            return &redirects[i];
        }
    }
    return nullptr;
}

const ImportRedirect* At(const ImportRedirect* redirects, int count, HMODULE library,
                         DWORD address) {
    for (int i = 0; library != nullptr && i < count; ++i) {
        FARPROC function = GetProcAddress(library, redirects[i].name);
        if (function != nullptr && reinterpret_cast<DWORD>(function) == address) {
            return &redirects[i];
        }
    }
    return nullptr;
}

// The same access with writing allowed: execute access stays where the page had it, since the
// page may hold code that another thread runs meanwhile.
DWORD Writable(DWORD protection) {
    const DWORD flags = protection & (PAGE_GUARD | PAGE_NOCACHE | PAGE_WRITECOMBINE);
    switch (protection & 0xFF) {
    case PAGE_EXECUTE:
    case PAGE_EXECUTE_READ:
    case PAGE_EXECUTE_READWRITE:
    case PAGE_EXECUTE_WRITECOPY:
        return PAGE_EXECUTE_READWRITE | flags;
    default:
        return PAGE_READWRITE | flags;
    }
}

bool Rewrite(DWORD* slot, void* stub) {
    MEMORY_BASIC_INFORMATION region;
    if (VirtualQuery(slot, &region, sizeof(region)) == 0) {
        return false;
    }
    DWORD old = 0;
    if (!VirtualProtect(slot, sizeof(*slot), Writable(region.Protect), &old)) {
        return false;
    }
    *slot = reinterpret_cast<DWORD>(stub);
    VirtualProtect(slot, sizeof(*slot), old, &old);
    FlushInstructionCache(GetCurrentProcess(), slot, sizeof(*slot));
    return true;
}

}  // namespace

const char* ExportNameOfOrdinal(HMODULE library, WORD ordinal) {
    const IMAGE_NT_HEADERS32* headers = Headers(library);
    if (headers == nullptr) {
        return nullptr;
    }
    const IMAGE_DATA_DIRECTORY& directory =
        headers->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
    if (directory.VirtualAddress == 0) {
        return nullptr;
    }
    const BYTE* base = reinterpret_cast<const BYTE*>(library);
    const IMAGE_EXPORT_DIRECTORY* exports =
        reinterpret_cast<const IMAGE_EXPORT_DIRECTORY*>(base + directory.VirtualAddress);
    if (ordinal < exports->Base || ordinal - exports->Base >= exports->NumberOfFunctions) {
        return nullptr;
    }
    const WORD index = static_cast<WORD>(ordinal - exports->Base);
    const DWORD* names = reinterpret_cast<const DWORD*>(base + exports->AddressOfNames);
    const WORD* indices = reinterpret_cast<const WORD*>(base + exports->AddressOfNameOrdinals);
    for (DWORD i = 0; i < exports->NumberOfNames; ++i) {
        if (indices[i] == index) {
            return reinterpret_cast<const char*>(base + names[i]);
        }
    }
    return nullptr;
}

int RedirectImports(HMODULE module, const ImportRedirect* redirects, int count) {
    const IMAGE_NT_HEADERS32* headers = Headers(module);
    if (headers == nullptr) {
        return 0;
    }
    const IMAGE_DATA_DIRECTORY& imports =
        headers->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    if (imports.VirtualAddress == 0) {
        return 0;
    }
    BYTE* base = reinterpret_cast<BYTE*>(module);
    int redirected = 0;
    for (const IMAGE_IMPORT_DESCRIPTOR* library =
             reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(base + imports.VirtualAddress);
         library->Name != 0; ++library) {
        const char* libraryName = reinterpret_cast<const char*>(base + library->Name);
        if (!IsSystemLibrary(libraryName)) {
            continue;
        }
        HMODULE loaded = GetModuleHandleA(libraryName);
        const IMAGE_THUNK_DATA32* names =
            library->OriginalFirstThunk != 0
                ? reinterpret_cast<const IMAGE_THUNK_DATA32*>(base + library->OriginalFirstThunk)
                : nullptr;
        IMAGE_THUNK_DATA32* slots = reinterpret_cast<IMAGE_THUNK_DATA32*>(base + library->FirstThunk);
        for (int i = 0; slots[i].u1.Function != 0; ++i) {
            const ImportRedirect* redirect = nullptr;
            if (names == nullptr) {
                redirect = At(redirects, count, loaded, slots[i].u1.Function);
            } else if ((names[i].u1.Ordinal & IMAGE_ORDINAL_FLAG32) != 0) {
                redirect = Named(redirects, count,
                                 ExportNameOfOrdinal(loaded, IMAGE_ORDINAL32(names[i].u1.Ordinal)));
            } else {
                const IMAGE_IMPORT_BY_NAME* byName =
                    reinterpret_cast<const IMAGE_IMPORT_BY_NAME*>(base + names[i].u1.AddressOfData);
                redirect = Named(redirects, count, reinterpret_cast<const char*>(byName->Name));
            }
            DWORD* slot = reinterpret_cast<DWORD*>(&slots[i].u1.Function);
            if (redirect == nullptr || *slot == reinterpret_cast<DWORD>(redirect->stub)) {
                continue;
            }
            if (redirect->original != nullptr) {
                void* held = reinterpret_cast<void*>(*slot);
                if (*redirect->original == nullptr) {
                    *redirect->original = held;
                } else if (*redirect->original != held) {
                    continue;
                }
            }
            if (Rewrite(slot, redirect->stub)) {
                ++redirected;
            }
        }
    }
    return redirected;
}
