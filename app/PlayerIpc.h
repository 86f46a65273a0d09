#pragma once

#include <windows.h>

#include <string>

#include "String.h"

// Answers the requests that DSP plug-ins send to their parent window as the player's IPC message
// (WM_USER, request id in lParam): the player's version and where settings and plug-ins live.
// Plug-ins keep the returned pointers, so the texts live as long as this object, which lives as
// long as the main window.
class PlayerIpc {
public:
    // Plug-ins test the version for at least 0x2900 before they ask for paths; this is 5.66.
    static const LRESULT kPlayerVersion = 0x5066;

    explicit PlayerIpc(const String& applicationDirectory);

    // Answers a known request in *answer and returns true; returns false for any other request,
    // which then gets the window's default handling.
    bool Answer(LPARAM request, LRESULT* answer) const;

    const std::wstring& IniFile() const { return iniFileW; }
    const std::wstring& IniDirectory() const { return iniDirectoryW; }
    const std::wstring& PluginDirectory() const { return pluginDirectoryW; }

private:
    std::wstring pluginDirectoryW, iniDirectoryW, iniFileW;
    std::string pluginDirectoryA, iniDirectoryA, iniFileA;
};
