// The example Winamp DSP plug-in: one module, "Gain and stereo width". The effect's settings live
// as long as the DLL is loaded; nothing is saved.
#include <windows.h>

#include "EffectDialog.h"
#include "StereoEffect.h"
#include "winamp/WinampDsp.h"

namespace {

HINSTANCE ownModule = nullptr;
StereoEffect effect;

void __cdecl Config(winampDSPModule* module) {
    // The host sets hDllInstance to this DLL; the dialog template lives there.
    HINSTANCE resources = module->hDllInstance != nullptr ? module->hDllInstance : ownModule;
    ShowEffectDialog(resources, module->hwndParent, &effect);
}

int __cdecl Init(winampDSPModule*) { return 0; }

// Runs on the host's audio thread: no lock, no allocation.
int __cdecl ModifySamples(winampDSPModule*, short* samples, int numsamples, int bps, int nch,
                          int) {
    if (bps == 16 && nch >= 1 && numsamples > 0 && samples != nullptr) {
        effect.Process(samples, numsamples, nch);
    }
    return numsamples;
}

void __cdecl Quit(winampDSPModule*) {}

char moduleDescription[] = "Gain and stereo width";
char headerDescription[] = "Kelvan Example Effect v1.0";

winampDSPModule module = {moduleDescription, nullptr, nullptr, Config, Init, ModifySamples, Quit,
                          nullptr};

winampDSPModule* __cdecl GetModule(int index) { return index == 0 ? &module : nullptr; }

winampDSPHeader header = {DSP_HDRVER, headerDescription, GetModule};

}  // namespace

extern "C" __declspec(dllexport) winampDSPHeader* __cdecl winampDSPGetHeader2() {
    return &header;
}

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, void*) {
    if (reason == DLL_PROCESS_ATTACH) {
        ownModule = instance;
        DisableThreadLibraryCalls(instance);
    }
    return TRUE;
}
