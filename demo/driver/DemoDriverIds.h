#pragma once
// Who the demo driver is: its class id (which is also the interface id that a host asks for) and
// the name it reports. Scripts register it under the name the program looks for, in the
// project's own Wine prefix only.

#include <windows.h>

// {B8E1C3A2-4D5F-4E6A-9B7C-2D3E4F5A6B7C}
const CLSID kDemoDriverClassId = {
    0xb8e1c3a2, 0x4d5f, 0x4e6a, {0x9b, 0x7c, 0x2d, 0x3e, 0x4f, 0x5a, 0x6b, 0x7c}};
const wchar_t* const kDemoDriverClassIdText = L"{B8E1C3A2-4D5F-4E6A-9B7C-2D3E4F5A6B7C}";
const char* const kDemoDriverName = "Kelvan Demo Driver";
const long kDemoDriverVersion = 1;
