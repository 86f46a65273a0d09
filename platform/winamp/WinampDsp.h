#pragma once
// The Winamp DSP plug-in interface, declared by the project itself. Every function pointer is
// __cdecl. A plug-in exports winampDSPGetHeader2, which answers its header; the header's getModule
// answers the effect modules, null past the last one.

#include <windows.h>

#include <cstddef>

struct winampDSPModule {
    char* description;
    HWND hwndParent;
    HINSTANCE hDllInstance;
    void(__cdecl* Config)(winampDSPModule* module);
    int(__cdecl* Init)(winampDSPModule* module);  // 0 means success
    // numsamples counts frames; the answer is the number of frames now in the buffer, which a
    // time-stretching plug-in may make up to twice numsamples.
    int(__cdecl* ModifySamples)(winampDSPModule* module, short* samples, int numsamples, int bps,
                                int nch, int srate);
    void(__cdecl* Quit)(winampDSPModule* module);
    void* userData;
};

struct winampDSPHeader {
    int version;  // 0x20; a version 0x21 header has a fourth member, int (*sf)(int)
    char* description;
    winampDSPModule*(__cdecl* getModule)(int index);
};

typedef winampDSPHeader*(__cdecl* winampDSPGetHeaderType)();

const int DSP_HDRVER = 0x20;

// The player's IPC: plug-ins send WM_WA_IPC to hwndParent with the request id in lParam.
const UINT WM_WA_IPC = WM_USER;
const LPARAM IPC_GETVERSION = 0;
const LPARAM IPC_ISPLAYING = 104;     // 1 playing, 3 paused, 0 stopped
const LPARAM IPC_GETOUTPUTTIME = 105; // data 0: the position in milliseconds
const LPARAM IPC_GETINIFILE = 334;
const LPARAM IPC_GETINIDIRECTORY = 335;
const LPARAM IPC_GETPLUGINDIRECTORY = 336;
const LPARAM IPC_GETINIFILEW = 1334;
const LPARAM IPC_GETINIDIRECTORYW = 1335;
const LPARAM IPC_GETPLUGINDIRECTORYW = 1336;

// The player's embedded-window service. Asked with wParam 0, the answer is an
// embedWindowFunction; asked with a pointer to the plug-in's embedWindowState in wParam, the
// answer is the window that function creates for it.
const LPARAM IPC_GET_EMBEDIF = 505;

const int EMBED_FLAGS_NORESIZE = 1;
const int EMBED_FLAGS_NOTRANSPARENCY = 2;

// What a plug-in hands the embedded-window service: r is the frame's rectangle on the screen as
// the plug-in asks for it; me receives the frame.
struct embedWindowState {
    HWND me;
    int flags;  // EMBED_FLAGS_*
    RECT r;
    void* user_ptr;
    int extra_data[64];
};

// Creates a framed top-level window for the plug-in, stores it in state->me and answers it.
typedef HWND(__cdecl* embedWindowFunction)(embedWindowState* state);

static_assert(sizeof(winampDSPModule) == 32, "winampDSPModule layout");
static_assert(offsetof(winampDSPModule, ModifySamples) == 20, "winampDSPModule layout");
static_assert(sizeof(winampDSPHeader) == 12, "winampDSPHeader layout");
static_assert(sizeof(embedWindowState) == 284, "embedWindowState layout");
static_assert(offsetof(embedWindowState, r) == 8, "embedWindowState layout");
static_assert(offsetof(embedWindowState, extra_data) == 28, "embedWindowState layout");
