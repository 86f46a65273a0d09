// The notice about a plug-in that could not be loaded, and the reading of a file's headers that
// tells the user why: fixture files from plain text to a real 64-bit DLL, each loaded for real
// so that the notice gets the error the system gives.
#include <doctest/doctest.h>
#include <windows.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "app/EngineNotice.h"
#include "app/ModuleFile.h"
#include "tests/support/TestPrograms.h"

namespace {

// Creates the file or replaces its contents, and ends the test case when it cannot be opened or is
// not written whole.
void WriteBytes(const std::wstring& path, const std::vector<unsigned char>& bytes) {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    REQUIRE(file != INVALID_HANDLE_VALUE);
    DWORD written = 0;
    WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    // Closed before the check, which leaves the function when it fails. The file was opened
    // without sharing, so it could not be loaded or inspected while this handle was open.
    CloseHandle(file);
    REQUIRE(written == bytes.size());
}

// The closing null is left out: "MZ" gives a file of exactly two bytes.
std::vector<unsigned char> Text(const char* text) {
    return std::vector<unsigned char>(text, text + std::strlen(text));
}

// Little-endian, low byte first: 0x8664 is stored as 0x64, 0x86. Both at and at + 1 must lie
// inside bytes.
void Put16(std::vector<unsigned char>& bytes, size_t at, unsigned value) {
    bytes[at] = static_cast<unsigned char>(value);
    bytes[at + 1] = static_cast<unsigned char>(value >> 8);
}

// The headers of a module and nothing else: "MZ", the offset of "PE\0\0" at 0x3C, the file
// header (machine, characteristics) and the optional header's magic number.
std::vector<unsigned char> Headers(unsigned machine, unsigned magic, bool library) {
    // The zeros count as well: they are the upper bytes of the offset at 0x3C and the two null
    // bytes that complete the "PE" signature at 0x80.
    std::vector<unsigned char> bytes(0x200, 0);
    bytes[0] = 'M';
    bytes[1] = 'Z';
    bytes[0x3C] = 0x80;
    bytes[0x80] = 'P';
    bytes[0x81] = 'E';
    Put16(bytes, 0x84, machine);
    // The file header starts at 0x84, behind the four signature bytes, with the machine as its
    // first field; this size is 16 bytes into it and the characteristics are 18 bytes in.
    Put16(bytes, 0x84 + 16, 0xE0);  // size of the optional header
    // 0x2000 is the flag that marks a DLL, so a library gets 0x2102 and a program 0x0102.
    Put16(bytes, 0x84 + 18, 0x0102 | (library ? 0x2000 : 0));
    // The file header is 20 bytes long, so the optional header begins at 0x84 + 20 = 0x98, with
    // the magic number first.
    Put16(bytes, 0x98, magic);
    return bytes;
}

// A temporary folder and what a test puts in it. The folder exists as soon as the object does, and
// goes with it when the test case ends, also at a failed REQUIRE.
struct Fixtures {
    std::wstring folder = TemporaryPath(L"notice");
    Fixtures() { CreateDirectoryW(folder.c_str(), nullptr); }
    ~Fixtures() {
        // The contents have to go first, because RemoveDirectoryW removes only an empty directory.
        for (const std::wstring& file : files) {
            DeleteFileW(file.c_str());
        }
        RemoveDirectoryW((folder + L"\\folder.dll").c_str());
        RemoveDirectoryW(folder.c_str());
    }
    // Writes a file into the folder, notes it for deletion and answers its full path, so that a
    // table of cases can create its files while it is being filled.
    std::wstring Make(const wchar_t* name, const std::vector<unsigned char>& bytes) {
        std::wstring path = folder + L"\\" + name;
        WriteBytes(path, bytes);
        files.push_back(path);
        return path;
    }
    // A directory with a DLL's name: the name alone does not give it away.
    std::wstring Folder() {
        std::wstring path = folder + L"\\folder.dll";
        CreateDirectoryW(path.c_str(), nullptr);
        return path;
    }
    std::vector<std::wstring> files;
};

// What the engine records when it loads path: LoadLibraryW's failure and the system's error.
PluginStatus StatusOfLoading(const std::wstring& path) {
    PluginStatus status = {};
    // Clears an error left by an earlier call, so that it cannot be taken for this load's.
    SetLastError(0);
    HMODULE module = LoadLibraryW(path.c_str());
    // Whatever the reason for the failure, the result is PluginFileMissing; the causes are told
    // apart by the system's error and by the file itself.
    status.result = module == nullptr ? PluginFileMissing : PluginLoaded;
    // Read before another system call can replace the error.
    status.systemError = module == nullptr ? GetLastError() : 0;
    if (module != nullptr) {
        // Only the outcome is wanted, so the module is released at once and the status holds no
        // reference to it.
        FreeLibrary(module);
    }
    // copy adds no closing null; the zeroed status supplies it, as long as the path is shorter
    // than the capacity. A path that is too long is left out whole, not cut.
    path.copy(status.path, path.size() < kPluginPathCapacity ? path.size() : 0);
    return status;
}

}  // namespace

// Each row pairs a path with the kind and the library flag that InspectModuleFile must report. The
// broken files are sound x86 DLL headers with one field changed, so that a wrong answer points at
// the one check that missed it.
TEST_CASE("a file's headers tell a folder, a file that is no module, and each kind of module") {
    Fixtures fixtures;
    struct KindCase {
        const char* name;
        std::wstring path;
        ModuleFileKind kind;
        bool library;
    };
    // The library flag stays set in this file and the next two, yet the table expects false for
    // them: the flag counts only once the file is known to be a module.
    std::vector<unsigned char> dosProgram = Headers(0x14C, 0x10B, true);
    dosProgram[0x80] = 'N';  // a 16-bit "NE" module, no "PE"
    std::vector<unsigned char> farOffset = Headers(0x14C, 0x10B, true);
    // This is the second byte of the little-endian offset: 0x40 * 256 + 0x80 = 0x4080, while the
    // file ends at 0x200. A reader must compare the offset with the size before it follows it.
    farOffset[0x3D] = 0x40;  // "PE" said to be at 0x4080, past the end
    // Neither 0x10B (32-bit) nor 0x20B (64-bit). The machine is still x86, so the magic number
    // alone must turn the file down.
    std::vector<unsigned char> oddMagic = Headers(0x14C, 0x107, true);
    // The fixture files are written while this table is built. The kinds are coarser than the
    // machines: x64 and ARM64 both count as 64-bit, and 32-bit ARM falls under the other 32-bit
    // processors.
    const KindCase cases[] = {
        {"absent", fixtures.folder + L"\\absent.dll", ModuleFileAbsent, false},
        {"absent folder", PluginFileIn(fixtures.folder + L"\\absent"), ModuleFileAbsent, false},
        {"folder", fixtures.Folder(), ModuleFileFolder, false},
        {"empty", fixtures.Make(L"empty.dll", {}), ModuleFileNotModule, false},
        {"text", fixtures.Make(L"text.dll", Text("This is not a DLL.\r\n")), ModuleFileNotModule,
         false},
        {"MZ only", fixtures.Make(L"mz.dll", Text("MZ")), ModuleFileNotModule, false},
        {"16-bit", fixtures.Make(L"ne.dll", dosProgram), ModuleFileNotModule, false},
        {"offset past the end", fixtures.Make(L"far.dll", farOffset), ModuleFileNotModule, false},
        {"unknown magic", fixtures.Make(L"magic.dll", oddMagic), ModuleFileNotModule, false},
        {"x86 headers", fixtures.Make(L"x86.dll", Headers(0x14C, 0x10B, true)), ModuleFileX86,
         true},
        {"x64 headers", fixtures.Make(L"x64.dll", Headers(0x8664, 0x20B, true)), ModuleFile64,
         true},
        {"ARM64 program", fixtures.Make(L"arm64.exe", Headers(0xAA64, 0x20B, false)),
         ModuleFile64, false},
        {"ARM DLL", fixtures.Make(L"arm.dll", Headers(0x1C4, 0x10B, true)), ModuleFileOther32,
         true},
        {"the test plug-in", PluginFileIn(TestBinaryDirectory() + L"\\plugin"), ModuleFileX86,
         true},
        {"this test program", TestBinaryDirectory() + L"\\app_engine_notice_tests.exe",
         ModuleFileX86, false},
        {"a real 64-bit DLL", PluginFileIn(TestBinaryDirectory() + L"\\x64"), ModuleFile64, true},
    };
    for (const KindCase& c : cases) {
        // Names the row in a failure's message, as the checks below read alike for all rows.
        CAPTURE(std::string(c.name));
        ModuleFileInfo info = InspectModuleFile(c.path.c_str());
        CHECK(info.kind == c.kind);
        CHECK(info.library == c.library);
    }
}

// Each file goes through a real load first, and the notice is made from the status that this
// leaves. The rows give only a telling part of the text; the checks in the loop hold the layout
// that the rows have in common.
TEST_CASE("the plug-in notice says in plain words why the plug-in could not be loaded") {
    Fixtures fixtures;
    struct NoticeCase {
        const char* name;
        std::wstring path;
        const wchar_t* says;
    };
    const NoticeCase cases[] = {
        {"missing", PluginFileIn(fixtures.folder), L"The file is missing."},
        {"a folder", fixtures.Folder(), L"That is a folder, not a file."},
        {"text", fixtures.Make(L"text.dll", Text("This is not a DLL.\r\n")),
         L"The file is not a DLL at all"},
        {"empty", fixtures.Make(L"empty.dll", {}), L"The file is not a DLL at all"},
        {"a real 64-bit DLL", PluginFileIn(TestBinaryDirectory() + L"\\x64"),
         L"The file is a 64-bit DLL; Kelvan loads 32-bit plug-ins."},
        {"an ARM DLL", fixtures.Make(L"arm.dll", Headers(0x1C4, 0x10B, true)),
         L"a DLL for another processor"},
        // x86 headers with nothing behind them: the loader's own text, with the file named in it.
        {"broken x86 DLL", fixtures.Make(L"broken.dll", Headers(0x14C, 0x10B, true)),
         L"The file could not be loaded."},
    };
    for (const NoticeCase& c : cases) {
        CAPTURE(std::string(c.name));
        PluginStatus status = StatusOfLoading(c.path);
        // Without this failure the notice would have nothing to explain, so the remaining checks
        // would mean nothing.
        REQUIRE(status.result == PluginFileMissing);
        std::wstring text = PluginNoticeText(status);
        CAPTURE(Narrow(text));
        // The line break right behind the path shows that the path is there whole, with nothing
        // added.
        CHECK(text.find(L"Looked for: " + c.path + L"\n") != std::wstring::npos);
        CHECK(text.find(c.says) != std::wstring::npos);
        // A percent sign would be a placeholder of the system's text, such as "%1", that was not
        // filled in.
        CHECK(text.find(L'%') == std::wstring::npos);
        // The system's messages come with "\r\n"; the notice uses "\n" alone.
        CHECK(text.find(L'\r') == std::wstring::npos);
        // Two line breaks make one blank line between paragraphs; a third would come from a part
        // that is empty or ends in a break of its own.
        CHECK(text.find(L"\n\n\n") == std::wstring::npos);
        const std::wstring ending = L"\n\nAudio passes through unchanged.";
        // The tail is compared, not searched for, so nothing may follow this sentence.
        CHECK(text.substr(text.size() - ending.size()) == ending);
    }
}

// These results come after a successful load, so the statuses are filled in by hand and need no
// file. The last part loads the real test plug-in, for which the notice must be empty.
TEST_CASE("the notice for a plug-in that loads but cannot run, and none for one that runs") {
    struct ResultCase {
        PluginLoadResult result;
        int initAnswer;
        const wchar_t* says;
    };
    // Init's answer is quoted as a signed number: both 1 and -7 are refusals, and the minus sign
    // must come through.
    const ResultCase cases[] = {
        {PluginNoExport, 0, L"it has no winampDSPGetHeader2 function"},
        {PluginNoHeader, 0, L"The plug-in returned no header."},
        {PluginNoModule, 0, L"The plug-in offers no effect module."},
        {PluginInitRefused, 1, L"The plug-in refused to start: its Init answered 1."},
        {PluginInitRefused, -7, L"The plug-in refused to start: its Init answered -7."},
    };
    for (const ResultCase& c : cases) {
        CAPTURE(c.result);
        PluginStatus status = {};
        status.result = c.result;
        status.initAnswer = c.initAnswer;
        std::wcscpy(status.path, L"C:\\Kelvan\\dsp_dee.dll");
        std::wstring text = PluginNoticeText(status);
        CHECK(text.find(L"Looked for: C:\\Kelvan\\dsp_dee.dll\n") != std::wstring::npos);
        CHECK(text.find(c.says) != std::wstring::npos);
    }
    PluginStatus loaded = StatusOfLoading(PluginFileIn(TestBinaryDirectory() + L"\\plugin"));
    // An empty notice proves something only if the plug-in did load.
    REQUIRE(loaded.result == PluginLoaded);
    CHECK(PluginNoticeText(loaded).empty());
}

TEST_CASE("the system's error text has its file filled in and no line break of its own") {
    const std::wstring file = L"C:\\Kelvan\\dsp_dee.dll";
    // The text for a bad format names the file through "%1".
    std::wstring badFormat = SystemErrorText(ERROR_BAD_EXE_FORMAT, file);
    CAPTURE(Narrow(badFormat));
    // The path in the text shows that the placeholder was replaced, and the next check that no
    // other one is left.
    CHECK(badFormat.find(file) != std::wstring::npos);
    CHECK(badFormat.find(L'%') == std::wstring::npos);
    std::wstring notFound = SystemErrorText(ERROR_MOD_NOT_FOUND, file);
    // An empty text would pass the line break check below, so that case is ruled out first.
    CHECK_FALSE(notFound.empty());
    CHECK(notFound.find(L'\n') == std::wstring::npos);
    // A code without a system message gives an empty text, which a caller can test for.
    CHECK(SystemErrorText(0x2FFFFFFF, file).empty());
}

namespace {

// A status with only the problem set. The other fields are zero, so a test sets just those its
// case needs: no message, no error, no known rate, not after a reset.
DriverStatus Driver(DriverProblem problem) {
    DriverStatus status = {};
    status.problem = problem;
    return status;
}

}  // namespace

// Each status is turned into a notice twice, with and without a loaded plug-in: the reason must be
// the same in both, while the ending differs.
TEST_CASE("the driver notice names the driver, says why in plain words and what still works") {
    struct DriverCase {
        const char* name;
        DriverStatus status;
        const wchar_t* says;
    };
    DriverStatus initFailed = Driver(DriverInitFailed);
    // The driver's own words may hold quotation marks and end in a line break. The quotation marks
    // must survive, and the "\r" must not reach the notice.
    std::strcpy(initFailed.errorMessage, "Device \"Test\" unplugged.\r\n");
    // The same problem with the message left empty: the notice then has to say that no reason was
    // given instead of quoting nothing.
    DriverStatus silentInit = Driver(DriverInitFailed);
    DriverStatus notCreated = Driver(DriverNotCreated);
    notCreated.createError = REGDB_E_CLASSNOTREG;
    DriverStatus sizes = Driver(DriverBlockSizeUnusable);
    // 1 << 30 is the 1073741824 in the expected text, far above the limit of 32768 frames that the
    // notice names.
    sizes.minSize = sizes.maxSize = sizes.preferredSize = 1L << 30;
    DriverStatus memory = Driver(DriverBlockNotAllocated);
    memory.blockFrames = 32768;
    DriverStatus buffers = Driver(DriverBuffersRefused);
    buffers.blockFrames = 256;
    // An error code with a known meaning is put into words; the one for the refused start below,
    // -12345, has none and is shown as a number.
    buffers.error = ASE_HWMalfunction;
    DriverStatus start = Driver(DriverStartRefused);
    start.error = -12345;
    // Copied after the block size and the error are set, so it differs from buffers only in the
    // flag. The notice must then open with the request to be set up again.
    DriverStatus afterReset = buffers;
    afterReset.afterReset = true;
    // A rate of 0, a negative one, a fractional one, NaN, one no figure shows, and none at all.
    DriverStatus rates[6];
    const double rateValues[6] = {0.0, -48000.0, 7999.5, std::nan(""), 1e300, 0.0};
    for (int i = 0; i < 6; ++i) {
        rates[i] = Driver(DriverSampleRateUnusable);
        rates[i].sampleRate = rateValues[i];
        // The last rate is 0.0 like the first, but not known: only this flag separates "runs at 0
        // Hz" from a driver that does not say its rate.
        rates[i].sampleRateKnown = i < 5;
    }
    // The figures are matched as text: 7999.5 keeps its fraction and whole rates have no decimals,
    // while NaN and 1e300 are described in words.
    const DriverCase cases[] = {
        // What the release's README says: which driver, and what most machines have.
        {"not installed", Driver(DriverNotInstalled),
         L"No audio driver named \"ASIO4ALL v2\" is installed. Kelvan opens only the 32-bit "
         L"ASIO driver registered under that name: on most machines that is ASIO4ALL itself, "
         L"which works with the audio devices Windows has. Install it, then start Kelvan again."},
        {"not created", notCreated, L"installed, but it could not be created."},
        {"init failed", initFailed, L"It says: Device \"Test\" unplugged."},
        {"init failed without a text", silentInit, L"failed to start up and gave no reason."},
        {"sizes", sizes, L"buffers of 1073741824 to 1073741824 frames (preferred 1073741824); "
                         L"Kelvan works with buffers of 1 to 32768 frames."},
        {"memory", memory, L"not enough memory for buffers of 32768 frames."},
        {"buffers", buffers,
         L"refused the buffers of 256 frames: it reports a hardware malfunction."},
        {"start", start, L"refused to start: it answered error -12345."},
        {"rate 0", rates[0], L"The driver runs at 0 Hz; Kelvan works at 8000 to 384000 Hz."},
        {"rate negative", rates[1], L"runs at -48000 Hz; Kelvan works at 8000 to 384000 Hz."},
        {"rate fractional", rates[2], L"runs at 7999.5 Hz; Kelvan works at 8000 to 384000 Hz."},
        {"rate NaN", rates[3], L"reports a sample rate that is not a number; Kelvan works at "},
        {"rate huge", rates[4], L"a sample rate far beyond any audio rate; Kelvan works at "},
        {"rate unknown", rates[5],
         L"cannot run at 44100 Hz and does not say at which sample rate it runs."},
        {"after a reset", afterReset,
         L"The audio driver \"ASIO4ALL v2\" asked to be set up again, and Kelvan could not do it."},
    };
    for (const DriverCase& c : cases) {
        CAPTURE(std::string(c.name));
        for (int pluginLoaded = 0; pluginLoaded < 2; ++pluginLoaded) {
            std::wstring text = DriverNoticeText(c.status, pluginLoaded != 0);
            CAPTURE(Narrow(text));
            CHECK(text.find(c.says) != std::wstring::npos);
            CHECK(text.find(L"\"ASIO4ALL v2\"") != std::wstring::npos);
            CHECK(text.find(L'\r') == std::wstring::npos);
            CHECK(text.find(L"\n\n\n") == std::wstring::npos);
            // The settings are offered only when there is a plug-in to open them for.
            const std::wstring ending = pluginLoaded
                                            ? L"\n\nThe window works, but no audio flows. Config "
                                              L"still opens the plug-in's settings."
                                            : L"\n\nThe window works, but no audio flows.";
            // Sizes are unsigned: with a text shorter than the ending, the subtraction below would
            // wrap to a huge position and substr would throw.
            REQUIRE(text.size() > ending.size());
            CHECK(text.substr(text.size() - ending.size()) == ending);
        }
    }
    // A driver that is ready gives no notice, even though the plug-in's state is passed along.
    CHECK(DriverNoticeText(Driver(DriverReady), true).empty());
}

// With one part at fault, the notice must equal that part's own text exactly. With both, it is
// more than the two texts joined, because some sentences are true only when the other part works.
TEST_CASE("one notice at the start: the plug-in's part, the driver's part, or both") {
    PluginStatus loaded = {};
    loaded.result = PluginLoaded;
    PluginStatus missing = {};
    // A result that does not depend on a file, so this case needs no fixture and the path is only
    // text to be shown.
    missing.result = PluginNoModule;
    std::wcscpy(missing.path, L"C:\\Kelvan\\dsp_dee.dll");
    const DriverStatus ready = Driver(DriverReady);
    const DriverStatus absent = Driver(DriverNotInstalled);

    CHECK(EngineNoticeText(loaded, ready).empty());
    CHECK(EngineNoticeText(missing, ready) == PluginNoticeText(missing));
    // The plug-in did load here, so the driver's text is the one that still points to Config.
    CHECK(EngineNoticeText(loaded, absent) == DriverNoticeText(absent, true));

    std::wstring both = EngineNoticeText(missing, absent);
    CAPTURE(Narrow(both));
    const size_t plugin = both.find(L"Kelvan could not load its effect plug-in.");
    const size_t driver = both.find(L"Kelvan could not use the audio driver \"ASIO4ALL v2\".");
    // The plug-in's part comes first, with nothing before it.
    CHECK(plugin == 0);
    // Needed besides the comparison below: npos is the largest size, so a missing driver part
    // would count as standing after the plug-in's.
    CHECK(driver != std::wstring::npos);
    CHECK(driver > plugin);
    CHECK(both.find(L"Looked for: C:\\Kelvan\\dsp_dee.dll\n") != std::wstring::npos);
    // Without a driver nothing passes through either, and there is no plug-in to configure.
    CHECK(both.find(L"Audio passes through unchanged.") == std::wstring::npos);
    CHECK(both.find(L"Config") == std::wstring::npos);
    // The same ending as the driver's notice has without a loaded plug-in; it stands once, for
    // both parts.
    const std::wstring ending = L"\n\nThe window works, but no audio flows.";
    CHECK(both.substr(both.size() - ending.size()) == ending);
}
