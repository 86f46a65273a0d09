// The test Winamp DSP plug-in: one module whose behaviour the test chooses (identity, channel
// swap, inversion, another answer than the frame count), recording every call it receives.

#include <windows.h>

#include "ConfigWindow.h"
#include "PluginShared.h"
#include "winamp/WinampDsp.h"

namespace {

HINSTANCE ownModule = nullptr;

void __cdecl Config(winampDSPModule* module) {
    RecordPluginCall(TP_Config, module);
    TestPluginShared& shared = PluginShared();
    InterlockedExchange(&shared.record.configRunning, 1);
    if (shared.config.configModal) {
        RunConfigWindow(ownModule, module->hwndParent);
    }
    InterlockedExchange(&shared.record.configRunning, 0);
}

int __cdecl Init(winampDSPModule* module) {
    RecordPluginCall(TP_Init, module);
    TestPluginRecord& record = PluginShared().record;
    record.parentAtInit = module->hwndParent;
    record.instanceAtInit = module->hDllInstance;
    return 0;
}

void SwapChannels(short* samples, int frames) {
    for (int i = 0; i < frames; ++i) {
        short left = samples[2 * i];
        samples[2 * i] = samples[2 * i + 1];
        samples[2 * i + 1] = left;
    }
}

void Invert(short* samples, int count) {
    for (int i = 0; i < count; ++i) {
        samples[i] = samples[i] == -32768 ? -32768 : static_cast<short>(-samples[i]);
    }
}

int __cdecl ModifySamples(winampDSPModule* module, short* samples, int numsamples, int bps,
                          int nch, int srate) {
    RecordPluginCall(TP_ModifySamples, module, samples, numsamples, bps, nch, srate);
    TestPluginShared& shared = PluginShared();
    InterlockedIncrement(&shared.record.modifyCount);
    if (shared.record.configRunning) {
        InterlockedIncrement(&shared.record.modifyDuringConfig);
    }
    if (bps == 16 && samples != nullptr && numsamples > 0) {
        if (shared.config.behaviour == TP_SwapChannels && nch == 2) {
            SwapChannels(samples, numsamples);
        } else if (shared.config.behaviour == TP_Invert && nch > 0) {
            Invert(samples, numsamples * nch);
        }
    }
    return shared.config.answerOverride ? shared.config.answer : numsamples;
}

void __cdecl Quit(winampDSPModule* module) {
    RecordPluginCall(TP_Quit, module);
    PluginShared().record.parentValidAtQuit = IsWindow(module->hwndParent) ? 1 : 0;
}

char moduleDescription[] = "Kelvan test effect";
char headerDescription[] = "Kelvan test DSP plug-in";

winampDSPModule module = {moduleDescription, nullptr, nullptr, Config, Init, ModifySamples,
                          Quit, nullptr};

winampDSPModule* __cdecl GetModule(int index) {
    RecordPluginCall(TP_getModule, nullptr, nullptr, index);
    if (index != 0 || PluginShared().config.moduleIsNull) {
        return nullptr;
    }
    return &module;
}

winampDSPHeader header = {DSP_HDRVER, headerDescription, GetModule};

}  // namespace

extern "C" __declspec(dllexport) winampDSPHeader* __cdecl winampDSPGetHeader2() {
    OpenPluginShared(ownModule);
    return PluginShared().config.headerIsNull ? nullptr : &header;
}

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, void*) {
    if (reason == DLL_PROCESS_ATTACH) {
        ownModule = instance;
        DisableThreadLibraryCalls(instance);
    }
    return TRUE;
}
