#pragma once
// Who the system-audio driver is: its class id (which is also the interface id that a host asks
// for) and the name it reports. The run command registers it under the name the program looks
// for, in the project's own Wine prefix only; on Windows a user registers it by hand.

#include <windows.h>

// {343E8FE8-83F7-40FC-AF8D-914408E3AE7D}
const CLSID kSystemAudioClassId = {
    0x343e8fe8, 0x83f7, 0x40fc, {0xaf, 0x8d, 0x91, 0x44, 0x08, 0xe3, 0xae, 0x7d}};
const wchar_t* const kSystemAudioClassIdText = L"{343E8FE8-83F7-40FC-AF8D-914408E3AE7D}";
const char* const kSystemAudioDriverName = "Kelvan System Audio";
const long kSystemAudioDriverVersion = 1;
