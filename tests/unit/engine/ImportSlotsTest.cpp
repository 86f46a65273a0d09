// The import slots the host rewrites in a real plug-in DLL (a copy of the test plug-in): by name,
// and by ordinal, whose name only the exporting DLL's export table knows; and each rewritten
// slot's page gets its protection back.

#include <doctest/doctest.h>
#include <windows.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/jail/ImportSlots.h"
#include "engine/jail/ProcessExitTraps.h"
#include "tests/support/TestPrograms.h"
#include "tests/support/TestSupport.h"

namespace {

// ---- a copy of the test plug-in whose import of ExitProcess goes by ordinal ---------------

struct Image {
    std::vector<unsigned char> bytes;
    const IMAGE_NT_HEADERS32* headers() const {
        const IMAGE_DOS_HEADER* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(bytes.data());
        return reinterpret_cast<const IMAGE_NT_HEADERS32*>(bytes.data() + dos->e_lfanew);
    }
    // The file offset of an address relative to the image, or 0.
    DWORD Offset(DWORD rva) const {
        const IMAGE_SECTION_HEADER* section = IMAGE_FIRST_SECTION(headers());
        for (WORD i = 0; i < headers()->FileHeader.NumberOfSections; ++i, ++section) {
            if (rva >= section->VirtualAddress &&
                rva < section->VirtualAddress + section->SizeOfRawData) {
                return rva - section->VirtualAddress + section->PointerToRawData;
            }
        }
        return 0;
    }
    template <typename T> T* At(DWORD rva) {
        return reinterpret_cast<T*>(bytes.data() + Offset(rva));
    }
};

// The ordinal the loaded library exports name under, or 0.
WORD OrdinalOf(HMODULE library, const char* name) {
    const BYTE* base = reinterpret_cast<const BYTE*>(library);
    const IMAGE_DOS_HEADER* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    const IMAGE_NT_HEADERS32* headers =
        reinterpret_cast<const IMAGE_NT_HEADERS32*>(base + dos->e_lfanew);
    const IMAGE_EXPORT_DIRECTORY* exports = reinterpret_cast<const IMAGE_EXPORT_DIRECTORY*>(
        base + headers->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT].VirtualAddress);
    const DWORD* names = reinterpret_cast<const DWORD*>(base + exports->AddressOfNames);
    const WORD* indices = reinterpret_cast<const WORD*>(base + exports->AddressOfNameOrdinals);
    for (DWORD i = 0; i < exports->NumberOfNames; ++i) {
        if (std::strcmp(reinterpret_cast<const char*>(base + names[i]), name) == 0) {
            return static_cast<WORD>(indices[i] + exports->Base);
        }
    }
    return 0;
}

// Rewrites the file's import of function from library (by name) into an import by ordinal, in
// both the table of names and the slots; answers whether it found it.
bool ImportByOrdinal(Image& image, const char* library, const char* function, WORD ordinal) {
    const IMAGE_DATA_DIRECTORY& directory =
        image.headers()->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    for (IMAGE_IMPORT_DESCRIPTOR* entry =
             image.At<IMAGE_IMPORT_DESCRIPTOR>(directory.VirtualAddress);
         entry->Name != 0; ++entry) {
        if (_stricmp(image.At<char>(entry->Name), library) != 0 || entry->OriginalFirstThunk == 0) {
            continue;
        }
        IMAGE_THUNK_DATA32* names = image.At<IMAGE_THUNK_DATA32>(entry->OriginalFirstThunk);
        IMAGE_THUNK_DATA32* slots = image.At<IMAGE_THUNK_DATA32>(entry->FirstThunk);
        for (int i = 0; names[i].u1.AddressOfData != 0; ++i) {
            if ((names[i].u1.Ordinal & IMAGE_ORDINAL_FLAG32) != 0) {
                continue;
            }
            const IMAGE_IMPORT_BY_NAME* byName =
                image.At<IMAGE_IMPORT_BY_NAME>(names[i].u1.AddressOfData);
            if (std::strcmp(reinterpret_cast<const char*>(byName->Name), function) == 0) {
                names[i].u1.Ordinal = IMAGE_ORDINAL_FLAG32 | ordinal;
                slots[i].u1.Ordinal = IMAGE_ORDINAL_FLAG32 | ordinal;
                return true;
            }
        }
    }
    return false;
}

// The slot of the loaded image that holds function's address as library exports it.
DWORD* SlotHolding(HMODULE module, const void* function) {
    BYTE* base = reinterpret_cast<BYTE*>(module);
    const IMAGE_DOS_HEADER* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    const IMAGE_NT_HEADERS32* headers =
        reinterpret_cast<const IMAGE_NT_HEADERS32*>(base + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY& directory =
        headers->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    for (const IMAGE_IMPORT_DESCRIPTOR* entry =
             reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(base + directory.VirtualAddress);
         entry->Name != 0; ++entry) {
        DWORD* slots = reinterpret_cast<DWORD*>(base + entry->FirstThunk);
        for (int i = 0; slots[i] != 0; ++i) {
            if (slots[i] == reinterpret_cast<DWORD>(function)) {
                return &slots[i];
            }
        }
    }
    return nullptr;
}

void WINAPI StandInSleep(DWORD) {}

DWORD Protection(const void* address) {
    MEMORY_BASIC_INFORMATION region = {};
    VirtualQuery(address, &region, sizeof(region));
    return region.Protect;
}

}  // namespace

TEST_CASE("an import by ordinal of a function that ends the process is redirected too") {
    HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
    const void* exitProcess =
        reinterpret_cast<const void*>(GetProcAddress(kernel, "ExitProcess"));
    const WORD ordinal = OrdinalOf(kernel, "ExitProcess");
    REQUIRE(ordinal != 0);
    CHECK(std::string(ExportNameOfOrdinal(kernel, ordinal)) == "ExitProcess");

    Image image;
    image.bytes = ReadFileBytes(TestPluginSession::PluginPath());
    REQUIRE(!image.bytes.empty());
    REQUIRE(ImportByOrdinal(image, "kernel32.dll", "ExitProcess", ordinal));
    TemporaryFile copy(L"kelvan-ordinal-plugin.dll");
    {
        HANDLE file = CreateFileW(copy.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
        REQUIRE(file != INVALID_HANDLE_VALUE);
        DWORD written = 0;
        WriteFile(file, image.bytes.data(), static_cast<DWORD>(image.bytes.size()), &written,
                  nullptr);
        CloseHandle(file);
        REQUIRE(written == image.bytes.size());
    }
    HMODULE module = LoadLibraryW(copy.c_str());
    REQUIRE(module != nullptr);
    // The loader bound it by ordinal to the same function.
    DWORD* slot = SlotHolding(module, exitProcess);
    REQUIRE(slot != nullptr);

    // Write access only while the slot is written: a read-only page stays read-only.
    DWORD old = 0;
    REQUIRE(VirtualProtect(slot, sizeof(*slot), PAGE_READONLY, &old));
    CHECK(TrapProcessExits(module, GetCurrentThreadId(), nullptr) >= 1);
    CHECK(*slot != reinterpret_cast<DWORD>(exitProcess));
    CHECK(Protection(slot) == PAGE_READONLY);

    // A page that may hold code keeps execute access while a slot on it is written, and gets its
    // protection back after.
    DWORD* sleepSlot = SlotHolding(module, reinterpret_cast<const void*>(GetProcAddress(kernel, "Sleep")));
    REQUIRE(sleepSlot != nullptr);
    REQUIRE(VirtualProtect(sleepSlot, sizeof(*sleepSlot), PAGE_EXECUTE_READ, &old));
    const ImportRedirect redirect = {"Sleep", reinterpret_cast<void*>(StandInSleep), nullptr};
    CHECK(RedirectImports(module, &redirect, 1) == 1);
    CHECK(*sleepSlot == reinterpret_cast<DWORD>(StandInSleep));
    CHECK(Protection(sleepSlot) == PAGE_EXECUTE_READ);

    FreeLibrary(module);
}
