// What Kelvan.exe carries besides its code: the icon, the version block and the manifest, read
// from the built executable the way Windows reads them.
#include <doctest/doctest.h>
#include <windows.h>

#include <string>
#include <vector>

namespace {

// Puts Kelvan.exe into the directory of the running test executable, so both must be built into
// the same place: C:\out\tests.exe leads to C:\out\Kelvan.exe.
std::wstring ProgramPath() {
    wchar_t path[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring directory(path);
    return directory.substr(0, directory.rfind(L'\\')) + L"\\Kelvan.exe";
}

#pragma pack(push, 2)
// The group resource is laid out on two-byte boundaries. An entry takes 14 bytes here; default
// alignment would pad it to 16 and would also expect it on a four-byte boundary, which the 6-byte
// header in front of it does not give.
struct IconGroupEntry {
    BYTE width, height, colourCount, reserved;
    WORD planes, bitCount;
    DWORD bytesInResource;
    WORD id;
};
struct IconGroupHeader {
    WORD reserved, type, count;
};
#pragma pack(pop)

// Looks a name up in the US English, Unicode string table. A missing or empty string comes back as
// L"", so a caller can't tell the two apart. The value found points into block, and the return
// copies it out up to its terminator.
std::wstring VersionString(const std::vector<BYTE>& block, const wchar_t* name) {
    std::wstring query = std::wstring(L"\\StringFileInfo\\040904b0\\") + name;
    void* value = nullptr;
    UINT length = 0;
    if (!VerQueryValueW(block.data(), query.c_str(), &value, &length) || length == 0) {
        return L"";
    }
    return static_cast<const wchar_t*>(value);
}

}  // namespace

TEST_CASE("Kelvan.exe carries icon group 101 with one 32 x 32 image in 16 colours") {
    // As a data file the program is mapped without its code being run, which is enough for the
    // resource functions.
    HMODULE program = LoadLibraryExW(ProgramPath().c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    REQUIRE(program != nullptr);
    HRSRC found = FindResourceW(program, MAKEINTRESOURCEW(101), RT_GROUP_ICON);
    REQUIRE(found != nullptr);
    const BYTE* group = static_cast<const BYTE*>(LockResource(LoadResource(program, found)));
    REQUIRE(group != nullptr);
    const IconGroupHeader* header = reinterpret_cast<const IconGroupHeader*>(group);
    CHECK(header->type == 1);
    REQUIRE(header->count == 1);
    // The entries follow the header without a gap, so one header further on is the first entry.
    // The count was required to be 1 before this is read.
    const IconGroupEntry* entry = reinterpret_cast<const IconGroupEntry*>(header + 1);
    CHECK(entry->width == 32);
    CHECK(entry->height == 32);
    CHECK(entry->colourCount == 16);
    CHECK(entry->bitCount == 4);
    // The id names the RT_ICON resource that holds the image itself; the next check makes sure
    // that it exists.
    CHECK(entry->id == 1);
    CHECK(FindResourceW(program, MAKEINTRESOURCEW(1), RT_ICON) != nullptr);
    FreeLibrary(program);
}

TEST_CASE("the version block names the program") {
    std::wstring path = ProgramPath();
    DWORD size = GetFileVersionInfoSizeW(path.c_str(), nullptr);
    REQUIRE(size > 0);
    std::vector<BYTE> block(size);
    REQUIRE(GetFileVersionInfoW(path.c_str(), 0, size, block.data()));

    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    REQUIRE(VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
    CHECK(fixed->dwFileVersionMS == 0x00010000u);
    CHECK(fixed->dwFileVersionLS == 0x00000001u);
    CHECK(fixed->dwProductVersionMS == 0x00010000u);
    CHECK(fixed->dwProductVersionLS == 0x00000001u);
    CHECK((fixed->dwFileFlags & fixed->dwFileFlagsMask) == 0);
    CHECK(fixed->dwFileOS == VOS__WINDOWS32);
    CHECK(fixed->dwFileType == VFT_APP);

    DWORD* translation = nullptr;
    REQUIRE(VerQueryValueW(block.data(), L"\\VarFileInfo\\Translation",
                           reinterpret_cast<void**>(&translation), &length));
    // The length is in bytes, and one pair of language and code page takes four.
    REQUIRE(length >= 4);
    // The language is in the low word and the code page in the high one. Together they must spell
    // 040904b0, the table VersionString asks for.
    CHECK(LOWORD(*translation) == 0x0409);
    CHECK(HIWORD(*translation) == 0x04B0);

    struct Entry { const wchar_t* name; const wchar_t* text; };
    const Entry entries[] = {
        {L"FileDescription", L"Kelvan Engine"}, {L"FileVersion", L"1, 0, 0, 1"},
        {L"InternalName", L"Kelvan Engine"},    {L"OriginalFilename", L"Kelvan.exe"},
        {L"ProductName", L"Kelvan Engine"},     {L"ProductVersion", L"1, 0, 0, 1"},
    };
    for (const Entry& e : entries) {
        CAPTURE(std::string(e.name, e.name + lstrlenW(e.name)));
        CHECK(VersionString(block, e.name) == e.text);
    }
    // For these two only their presence is required, not their wording.
    CHECK_FALSE(VersionString(block, L"CompanyName").empty());
    CHECK_FALSE(VersionString(block, L"LegalCopyright").empty());
}

TEST_CASE("the manifest binds version 6 of the common controls for x86") {
    HMODULE program = LoadLibraryExW(ProgramPath().c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    REQUIRE(program != nullptr);
    HRSRC found = FindResourceW(program, MAKEINTRESOURCEW(1), RT_MANIFEST);
    REQUIRE(found != nullptr);
    const char* text = static_cast<const char*>(LockResource(LoadResource(program, found)));
    REQUIRE(text != nullptr);
    // Resource data carries no terminator of its own, so the length has to come from
    // SizeofResource.
    std::string manifest(text, SizeofResource(program, found));
    size_t dependency = manifest.find("name=\"Microsoft.Windows.Common-Controls\"");
    REQUIRE(dependency != std::string::npos);
    // Narrows the search to the rest of this one element, so that a version or architecture given
    // elsewhere in the manifest can't satisfy the checks. It relies on the name attribute standing
    // before the other three.
    size_t end = manifest.find("/>", dependency);
    std::string identity = manifest.substr(dependency, end - dependency);
    CHECK(identity.find("version=\"6.0.0.0\"") != std::string::npos);
    CHECK(identity.find("processorArchitecture=\"x86\"") != std::string::npos);
    CHECK(identity.find("publicKeyToken=\"6595b64144ccf1df\"") != std::string::npos);
    FreeLibrary(program);
}
