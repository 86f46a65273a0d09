// The test DSP plug-in itself: its behaviours, its records and its modal configuration window.

#include <doctest/doctest.h>

#include <cstring>
#include <thread>

#include "tests/support/TestSupport.h"
#include "winamp/WinampDsp.h"

namespace {

// The session is built before the plug-in loads and outlives its unloading, since members are
// built in order and the destructor's body runs before they go. config and record refer into it.
struct PluginFixture {
    TestPluginSession session;
    TestPluginConfig& config;
    TestPluginRecord& record;
    HMODULE library;
    winampDSPGetHeaderType getHeader;

    PluginFixture()
        : config(session.config()), record(session.record()),
          library(LoadLibraryW(TestPluginSession::PluginPath().c_str())),
          getHeader(nullptr) {
        REQUIRE(library != nullptr);
        getHeader = reinterpret_cast<winampDSPGetHeaderType>(
            reinterpret_cast<void*>(GetProcAddress(library, "winampDSPGetHeader2")));
        // The extra parentheses hand doctest a plain bool, so it does not try to print a function
        // pointer.
        REQUIRE((getHeader != nullptr));
    }
    ~PluginFixture() { FreeLibrary(library); }

    // Asks for the header anew at each call and adds one getModule record; the module may be null,
    // so callers check it.
    winampDSPModule* Module() {
        winampDSPHeader* header = getHeader();
        REQUIRE(header != nullptr);
        return header->getModule(0);
    }
};

// The system's STATIC class needs no registering, and the window is never shown. The caller
// destroys it.
HWND CreateHostWindow() {
    return CreateWindowExW(0, L"STATIC", L"host", WS_OVERLAPPEDWINDOW, 0, 0, 200, 100, nullptr,
                           nullptr, GetModuleHandleW(nullptr), nullptr);
}

}  // namespace

TEST_CASE("the plug-in processes a block as its behaviour says and answers the frame count") {
    struct BehaviourCase {
        const char* name;
        long behaviour, answerOverride, answer;
        short expected[6];
        int expectedAnswer;
    };
    // Samples are three stereo frames, left and right in turn. Inverting -32768 would give 32768,
    // which a short cannot hold, so that value stays as it is. The last case answers 576 though
    // three frames were passed.
    const BehaviourCase cases[] = {
        {"identity", TP_Identity, 0, 0, {1, -2, 300, -32768, 32767, 0}, 3},
        {"swap", TP_SwapChannels, 0, 0, {-2, 1, -32768, 300, 0, 32767}, 3},
        {"invert", TP_Invert, 0, 0, {-1, 2, -300, -32768, -32767, 0}, 3},
        {"other answer", TP_Identity, 1, 576, {1, -2, 300, -32768, 32767, 0}, 576},
    };
    for (const BehaviourCase& c : cases) {
        CAPTURE(c.name);
        PluginFixture f;
        f.config.behaviour = c.behaviour;
        f.config.answerOverride = c.answerOverride;
        f.config.answer = c.answer;
        winampDSPModule* module = f.Module();
        REQUIRE(module != nullptr);
        short samples[6] = {1, -2, 300, -32768, 32767, 0};
        CHECK(module->ModifySamples(module, samples, 3, 16, 2, 44100) == c.expectedAnswer);
        CHECK(std::memcmp(samples, c.expected, sizeof(samples)) == 0);

        int call = f.session.FindCall(TP_ModifySamples);
        // A negative index means no such call was recorded; stop before it reaches the array.
        REQUIRE(call >= 0);
        const TestPluginCallRecord& entry = f.record.calls[call];
        CHECK(entry.module == module);
        CHECK(entry.samples == samples);
        CHECK(entry.numsamples == 3);
        CHECK(entry.bps == 16);
        CHECK(entry.nch == 2);
        CHECK(entry.srate == 44100);
        CHECK(entry.threadId == GetCurrentThreadId());
        CHECK(f.record.modifyCount == 1);
    }
}

TEST_CASE("the plug-in records what Init and Quit saw") {
    PluginFixture f;
    HWND host = CreateHostWindow();
    REQUIRE(host != nullptr);
    winampDSPModule* module = f.Module();
    REQUIRE(module != nullptr);
    CHECK(f.record.ownModule == f.library);
    CHECK(f.session.CountCalls(TP_getModule) == 1);
    module->hwndParent = host;
    // An arbitrary value that the test only compares, to show the plug-in saw the field as the
    // host set it.
    module->hDllInstance = reinterpret_cast<HINSTANCE>(0x4000);
    CHECK(module->Init(module) == 0);
    CHECK(f.record.parentAtInit == host);
    CHECK(f.record.instanceAtInit == reinterpret_cast<HINSTANCE>(0x4000));
    module->Quit(module);
    CHECK(f.record.parentValidAtQuit == 1);
    DestroyWindow(host);
    // A second Quit, now with the parent destroyed, must replace the 1 recorded by the first one.
    module->Quit(module);
    CHECK(f.record.parentValidAtQuit == 0);
    CHECK(f.session.CountCalls(TP_Quit) == 2);
    CHECK(f.session.FindCall(TP_Init) < f.session.FindCall(TP_Quit));
}

TEST_CASE("the plug-in can answer no header or no module") {
    PluginFixture f;
    CHECK(f.getHeader()->getModule(1) == nullptr);
    f.config.moduleIsNull = 1;
    CHECK(f.getHeader()->getModule(0) == nullptr);
    f.config.headerIsNull = 1;
    CHECK(f.getHeader() == nullptr);
    // The calls for modules 1 and 0; with a null header, getModule is never reached.
    CHECK(f.session.CountCalls(TP_getModule) == 2);

    HMODULE noExport =
        LoadLibraryW(PluginFileIn(TestBinaryDirectory() + L"\\noexport").c_str());
    REQUIRE(noExport != nullptr);
    CHECK((GetProcAddress(noExport, "winampDSPGetHeader2") == nullptr));
    FreeLibrary(noExport);
}

TEST_CASE("a modal Config runs its own window until the test closes it") {
    PluginFixture f;
    f.config.configModal = 1;
    HWND host = CreateHostWindow();
    REQUIRE(host != nullptr);
    winampDSPModule* module = f.Module();
    REQUIRE(module != nullptr);
    module->hwndParent = host;

    // Audio goes on meanwhile on another thread; this thread closes the window when it is up.
    HWND seen = nullptr;
    HWND owner = nullptr;
    bool hostEnabled = false;
    wchar_t className[64] = {};
    // Config does not return until its window closes, so a second thread has to watch for the
    // window, at most 10 s, and close it.
    std::thread closer([&] {
        for (int i = 0; i < 1000 && f.record.configWindow == nullptr; ++i) {
            Sleep(10);
        }
        seen = f.record.configWindow;
        owner = GetWindow(seen, GW_OWNER);
        hostEnabled = IsWindowEnabled(host) != FALSE;
        GetClassNameW(seen, className, 64);
        short samples[4] = {};
        module->ModifySamples(module, samples, 2, 16, 2, 44100);
        // Posted, not sent: the message waits in the queue of the thread that runs Config, and the
        // closer does not block on it.
        PostMessageW(seen, WM_CLOSE, 0, 0);
    });
    module->Config(module);
    // The closer's results are read only after this, so they need no lock.
    closer.join();

    CHECK(seen != nullptr);
    CHECK(owner == host);
    CHECK(hostEnabled);
    CHECK(std::wcscmp(className, L"KelvanTestConfig") == 0);
    CHECK_FALSE(IsWindow(seen));
    CHECK(f.record.configWindow == nullptr);
    CHECK(f.record.configRunning == 0);
    CHECK(f.record.modifyDuringConfig == 1);
    // Config has ended, so this call raises modifyCount to 2 but leaves modifyDuringConfig at 1.
    module->ModifySamples(module, nullptr, 0, 16, 2, 44100);
    CHECK(f.record.modifyDuringConfig == 1);
    CHECK(f.record.modifyCount == 2);
    DestroyWindow(host);
}
