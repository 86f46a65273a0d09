#pragma once

#include <windows.h>

#include <string>

#include "PlaybackStatus.h"
#include "framework/String.h"

class EmbedWindowService;

// Answers the requests that DSP plug-ins send to their parent window, or to the player's window
// that they find themselves, as the player's IPC message (WM_USER, request id in lParam, data in
// wParam): the player's version, where settings and plug-ins live, whether audio plays and for
// how long it has played, and its embedded windows. Plug-ins ask whether audio plays and for how
// long from their audio thread too; the answer comes on the window's thread all the same.
// Plug-ins keep the returned pointers, so the texts live as long as this object, which lives as
// long as the main window, and never change once handed out.
//
// Settings belong beside the executable when its folder is writable, as a portable install
// expects, else in %APPDATA%\Kelvan Engine. The program writes no settings of its own: the
// per-user folder is only created when a plug-in first asks where its settings go, so that the
// file the plug-in writes can be created there.
class PlayerIpc {
public:
    // Plug-ins test the version for at least 0x2900 before they ask for paths; this is 5.66.
    static const LRESULT kPlayerVersion = 0x5066;

    // playback: what IPC_ISPLAYING and IPC_GETOUTPUTTIME answer from; it must outlive this
    // object. Null: nothing plays.
    PlayerIpc(const String& applicationDirectory, const PlaybackStatus* playback);

    // The service that answers IPC_GET_EMBEDIF (borrowed); without one that request is unknown.
    void SetEmbedWindows(EmbedWindowService* service) { embedWindows = service; }

    // Answers a known request in *answer and returns true; returns false for any other request,
    // which then gets the window's default handling. GUI thread.
    bool Answer(WPARAM data, LPARAM request, LRESULT* answer);

    const std::wstring& IniFile() const { return iniFileW; }
    const std::wstring& IniDirectory() const { return iniDirectoryW; }
    const std::wstring& PluginDirectory() const { return pluginDirectoryW; }
    // True when the settings live beside the executable.
    bool Portable() const { return portable; }

private:
    std::wstring pluginDirectoryW, iniDirectoryW, iniFileW;
    std::string pluginDirectoryA, iniDirectoryA, iniFileA;
    bool portable;
    bool pathsReady;
    const PlaybackStatus* playback;
    EmbedWindowService* embedWindows;

    // Creates the settings folder if needed and makes the narrow texts, once, before the first
    // path is handed out.
    void PreparePaths();
};
