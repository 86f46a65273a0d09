// A plug-in that is absent, lacks the export, answers no header or no module, or refuses to
// start: the driver still streams with the audio passed through, and the caller learns what went
// wrong and where.

#include <doctest/doctest.h>

#include "engine/Engine.h"
#include "engine/EngineState.h"
#include "engine/jail/PluginEvents.h"
#include "EngineTestRun.h"

TEST_CASE("a missing or unusable plug-in leaves the audio unchanged and is reported") {
    struct MissingCase {
        const char* name;
        std::wstring directory;
        long headerIsNull, moduleIsNull, initAnswer;
        PluginLoadResult result;
        DWORD systemError;
        bool libraryLoaded;
    };
    const MissingCase cases[] = {
        {"file absent", TestBinaryDirectory() + L"\\no-such-directory", 0, 0, 0,
         PluginFileMissing, ERROR_MOD_NOT_FOUND, false},
        {"no export", TestBinaryDirectory() + L"\\noexport", 0, 0, 0, PluginNoExport,
         ERROR_PROC_NOT_FOUND, true},
        {"null header", TestPluginSession::PluginDirectory(), 1, 0, 0, PluginNoHeader, 0, true},
        {"null module", TestPluginSession::PluginDirectory(), 0, 1, 0, PluginNoModule, 0, true},
        // Init is the one call such a module gets: it said it cannot run, so it is never called
        // again, Quit included.
        {"Init answers 1", TestPluginSession::PluginDirectory(), 0, 0, 1, PluginInitRefused, 0,
         true},
        {"Init answers -7", TestPluginSession::PluginDirectory(), 0, 0, -7, PluginInitRefused, 0,
         true},
    };
    for (const MissingCase& c : cases) {
        CAPTURE(c.name);
        TestDriverSession driver;
        TestPluginSession plugin;
        plugin.config().headerIsNull = c.headerIsNull;
        plugin.config().moduleIsNull = c.moduleIsNull;
        plugin.config().initAnswer = c.initAnswer;
        plugin.config().behaviour = TP_Invert;  // would show if it were used at all
        driver.config().blockCount = 3;
        driver.config().pacing = TD_AsFastAsPossible;
        const std::wstring path = PluginFileIn(c.directory);

        EngineOpen(c.directory.c_str(), TestOwnerWindow());
        const PluginStatus& status = EngineGetPluginStatus();
        CHECK(status.result == c.result);
        CHECK(status.systemError == c.systemError);
        if (c.result == PluginInitRefused) {
            CHECK(status.initAnswer == c.initAnswer);
        }
        CHECK(std::wstring(status.path) == path);
        CHECK(callbackEngine->dspModule == nullptr);
        CHECK((GetModuleHandleW(path.c_str()) != nullptr) == c.libraryLoaded);
        EngineStart();
        REQUIRE(WaitForBlocks(driver.record(), 3));
        EngineShowPluginConfig();
        EngineClose();

        for (int block = 0; block < 3; ++block) {
            for (int out = 0; out < 2; ++out) {
                long mismatches = 0;
                for (long i = 0; i < 512; ++i) {
                    mismatches += OutputSample32(driver.record(), block, out, i) !=
                                  Truncated16(InputSample32(driver.config(), out, block, i));
                }
                CHECK(mismatches == 0);
            }
        }
        CHECK(plugin.CountCalls(TP_Init) == (c.result == PluginInitRefused ? 1 : 0));
        CHECK(plugin.CountCalls(TP_Config) == 0);
        CHECK(plugin.CountCalls(TP_ModifySamples) == 0);
        CHECK(plugin.CountCalls(TP_Quit) == 0);
        CHECK(driver.record().liveInstances == 0);
        // What was loaded is unloaded again.
        CHECK(GetModuleHandleW(path.c_str()) == nullptr);
    }
}

namespace {

// What the engine had done, and what was still loaded, when it told the listener.
class RecordingQuitListener : public PluginQuitListener {
public:
    // The starting values mark a listener that was never called: quitsBefore is -1, which no count
    // can be. The session is only borrowed and must outlive the listener.
    RecordingQuitListener(TestPluginSession* session, const std::wstring& path)
        : plugin(session), pluginPath(path), calls(0), quitsBefore(-1), loadedThen(false) {}
    void OnPluginQuit() override {
        ++calls;
        // Both facts are taken during the callback, because after EngineClose the library is gone
        // and the moment of Quit can no longer be told.
        quitsBefore = plugin->CountCalls(TP_Quit);
        loadedThen = GetModuleHandleW(pluginPath.c_str()) != nullptr;
    }
    TestPluginSession* plugin;
    std::wstring pluginPath;
    int calls;
    int quitsBefore;
    bool loadedThen;
};

}  // namespace

// The order is proved by comparing two moments: what the listener saw during the close, and what
// is true once EngineClose has returned.
TEST_CASE("EngineClose tells its listener after Quit and before the plug-in is unloaded") {
    struct ListenerCase {
        const char* name;
        std::wstring directory;
        long initAnswer;
        int quits;
        bool loaded;
    };
    // A plug-in that refused Init gets no Quit but is still loaded when the listener is told.
    // Without a plug-in the listener is told all the same.
    const ListenerCase cases[] = {
        {"a plug-in that runs", TestPluginSession::PluginDirectory(), 0, 1, true},
        {"a plug-in that refused", TestPluginSession::PluginDirectory(), 1, 0, true},
        {"no plug-in", TestBinaryDirectory() + L"\\no-such-directory", 0, 0, false},
    };
    for (const ListenerCase& c : cases) {
        CAPTURE(c.name);
        TestDriverSession driver;
        TestPluginSession plugin;
        plugin.config().initAnswer = c.initAnswer;
        const std::wstring path = PluginFileIn(c.directory);
        RecordingQuitListener listener(&plugin, path);
        EngineOpen(c.directory.c_str(), TestOwnerWindow());
        // No block is waited for, since only the close matters here.
        EngineStart();
        EngineClose(&listener);
        CHECK(listener.calls == 1);
        CHECK(listener.quitsBefore == c.quits);
        CHECK(listener.loadedThen == c.loaded);
        // The count is the same as the one the listener saw, so no Quit came after it was told.
        CHECK(plugin.CountCalls(TP_Quit) == c.quits);
        // Where loadedThen was true, a null handle here shows that the library was unloaded after
        // the callback.
        CHECK(GetModuleHandleW(path.c_str()) == nullptr);
    }
}
