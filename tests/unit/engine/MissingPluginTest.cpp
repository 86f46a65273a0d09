// A plug-in that is absent, lacks the export, answers no header or no module: the driver still
// streams with the audio passed through, and the caller learns what went wrong and where.

#include <doctest/doctest.h>

#include "Engine.h"
#include "EngineState.h"
#include "EngineTestRun.h"

TEST_CASE("a missing or unusable plug-in leaves the audio unchanged and is reported") {
    struct MissingCase {
        const char* name;
        std::wstring directory;
        long headerIsNull, moduleIsNull;
        PluginLoadResult result;
        DWORD systemError;
        bool libraryLoaded;
    };
    const MissingCase cases[] = {
        {"file absent", TestBinaryDirectory() + L"\\no-such-directory", 0, 0, PluginFileMissing,
         ERROR_MOD_NOT_FOUND, false},
        {"no export", TestBinaryDirectory() + L"\\noexport", 0, 0, PluginNoExport,
         ERROR_PROC_NOT_FOUND, true},
        {"null header", TestPluginSession::PluginDirectory(), 1, 0, PluginNoHeader, 0, true},
        {"null module", TestPluginSession::PluginDirectory(), 0, 1, PluginNoModule, 0, true},
    };
    for (const MissingCase& c : cases) {
        CAPTURE(c.name);
        TestDriverSession driver;
        TestPluginSession plugin;
        plugin.config().headerIsNull = c.headerIsNull;
        plugin.config().moduleIsNull = c.moduleIsNull;
        plugin.config().behaviour = TP_Invert;  // would show if it were used at all
        driver.config().blockCount = 3;
        driver.config().pacing = TD_AsFastAsPossible;
        const std::wstring path = c.directory + L"\\dsp_dee.dll";

        EngineOpen(c.directory.c_str(), TestOwnerWindow());
        const PluginStatus& status = EngineGetPluginStatus();
        CHECK(status.result == c.result);
        CHECK(status.systemError == c.systemError);
        CHECK(std::wstring(status.path) == path);
        CHECK(dspModule == nullptr);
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
        CHECK(plugin.CountCalls(TP_Init) == 0);
        CHECK(plugin.CountCalls(TP_Config) == 0);
        CHECK(plugin.CountCalls(TP_ModifySamples) == 0);
        CHECK(plugin.CountCalls(TP_Quit) == 0);
        CHECK(driver.record().liveInstances == 0);
        // What was loaded is unloaded again.
        CHECK(GetModuleHandleW(path.c_str()) == nullptr);
    }
}
