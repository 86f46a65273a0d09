// A DLL named like a plug-in that lacks winampDSPGetHeader2, for a host that looks for it.

#include <windows.h>

extern "C" __declspec(dllexport) int __cdecl kelvanNotAPlugin() {
    return 0;
}
