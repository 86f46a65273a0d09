/*
 * Classifies a path by its attributes first and its header bytes second, so an absent path or a
 * folder is answered without opening anything. InspectModuleFile owns the file handle and closes
 * it once HeadersKind returns. HeadersKind reads through ReadAt, which seeks to an absolute offset
 * each time, so no read depends on where the last one stopped.
 */
#include "ModuleFile.h"

namespace {

const WORD kDosSignature = 0x5A4D;          // "MZ"
const DWORD kPeSignature = 0x00004550;      // "PE\0\0"
const WORD kPe32Magic = 0x10B;
const WORD kPe32PlusMagic = 0x20B;
const WORD kMachineI386 = 0x14C;
const WORD kFileIsDll = 0x2000;
const LONG kDosHeaderBytes = 64;
const LONG kLfanewOffset = 0x3C;

// True only when all the bytes arrive; a file that ends early counts as a failed read.
bool ReadAt(HANDLE file, LONG offset, void* into, DWORD bytes) {
    LARGE_INTEGER position;
    position.QuadPart = offset;
    DWORD got = 0;
    return SetFilePointerEx(file, position, nullptr, FILE_BEGIN) &&
           ReadFile(file, into, bytes, &got, nullptr) && got == bytes;
}

// Sets *library only once the headers are accepted; until then the caller's false stands.
ModuleFileKind HeadersKind(HANDLE file, bool* library) {
    WORD dosSignature = 0;
    LONG peOffset = 0;
    // The upper limit also keeps the offset sums below from overflowing a LONG.
    if (!ReadAt(file, 0, &dosSignature, sizeof(dosSignature)) || dosSignature != kDosSignature ||
        !ReadAt(file, kLfanewOffset, &peOffset, sizeof(peOffset)) ||
        peOffset < kDosHeaderBytes || peOffset > 0x10000000) {
        return ModuleFileNotModule;
    }
    // The signature, then the file header, then the optional header's magic number.
    DWORD peSignature = 0;
    IMAGE_FILE_HEADER header = {};
    WORD magic = 0;
    // With peOffset 0x80, the signature is read at 0x80, the 20-byte file header at 0x84 and the
    // magic at 0x98.
    if (!ReadAt(file, peOffset, &peSignature, sizeof(peSignature)) ||
        peSignature != kPeSignature ||
        !ReadAt(file, peOffset + 4, &header, sizeof(header)) ||
        !ReadAt(file, peOffset + 4 + sizeof(header), &magic, sizeof(magic))) {
        return ModuleFileNotModule;
    }
    if (magic != kPe32Magic && magic != kPe32PlusMagic) {
        return ModuleFileNotModule;
    }
    *library = (header.Characteristics & kFileIsDll) != 0;
    if (magic == kPe32PlusMagic) {
        return ModuleFile64;
    }
    return header.Machine == kMachineI386 ? ModuleFileX86 : ModuleFileOther32;
}

}  // namespace

ModuleFileInfo InspectModuleFile(const wchar_t* path) {
    ModuleFileInfo info = {ModuleFileAbsent, false};
    DWORD attributes = GetFileAttributesW(path);
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        // Read at once, before another call can replace the error code.
        DWORD error = GetLastError();
        info.kind = error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND
                        ? ModuleFileAbsent
                        : ModuleFileUnreadable;
        return info;
    }
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        info.kind = ModuleFileFolder;
        return info;
    }
    HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE |
                              FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        info.kind = ModuleFileUnreadable;
        return info;
    }
    info.kind = HeadersKind(file, &info.library);
    CloseHandle(file);
    return info;
}
