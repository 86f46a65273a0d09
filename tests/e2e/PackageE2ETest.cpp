// The Windows release as a user gets it: package-test.sh unpacks the zip into a fresh folder and
// names the folder and the release's version in KELVAN_PACKAGE_FOLDER and
// KELVAN_PACKAGE_VERSION. The Kelvan.exe found there runs with its example plug-in and the test
// driver registered as "ASIO4ALL v2", and closes with exit code 0.
#include <doctest/doctest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "tests/support/BlockCheck.h"
#include "KelvanProcess.h"
#include "tests/support/TestSupport.h"

namespace {

std::wstring Environment(const wchar_t* name) {
    wchar_t value[MAX_PATH] = {};
    DWORD length = GetEnvironmentVariableW(name, value, MAX_PATH);
    return length > 0 && length < MAX_PATH ? value : L"";
}

// The file version of the version block, as "a.b.c.d".
std::wstring FileVersion(const std::wstring& path) {
    DWORD size = GetFileVersionInfoSizeW(path.c_str(), nullptr);
    std::vector<BYTE> block(size);
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    if (size == 0 || !GetFileVersionInfoW(path.c_str(), 0, size, block.data()) ||
        !VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&fixed), &length)) {
        return L"";
    }
    return std::to_wstring(HIWORD(fixed->dwFileVersionMS)) + L"." +
           std::to_wstring(LOWORD(fixed->dwFileVersionMS)) + L"." +
           std::to_wstring(HIWORD(fixed->dwFileVersionLS)) + L"." +
           std::to_wstring(LOWORD(fixed->dwFileVersionLS));
}

}  // namespace

TEST_CASE("the unpacked release runs with its example plug-in and closes with exit code 0") {
    const std::wstring folder = Environment(L"KELVAN_PACKAGE_FOLDER");
    REQUIRE_FALSE(folder.empty());
    // The release is named for the version that the program's version block carries.
    CHECK(FileVersion(folder + L"\\Kelvan.exe") == Environment(L"KELVAN_PACKAGE_VERSION"));

    TestDriverSession driver;
    KelvanProcess kelvan(folder);
    REQUIRE(kelvan.Started());
    HWND window = kelvan.WaitForMainWindow();
    REQUIRE(window != nullptr);

    // "Config" is enabled only when the plug-in loaded; then no notice comes.
    HWND config = KelvanProcess::FindChild(window, L"Config");
    REQUIRE(config != nullptr);
    CHECK(IsWindowEnabled(config));
    REQUIRE(WaitUntil([&] { return driver.record().blockCount >= kTestRecordedBlocks; }));
    CHECK(kelvan.WaitForOwnedWindow(window, L"#32770", 0) == nullptr);
    // The example effect at its first settings (unity gain, full width) gives the block back.
    CHECK(MismatchedBlocks(driver, false) == 0);

    CloseAndExpectCleanExit(kelvan, window);
    CHECK(driver.record().liveInstances == 0);
}
