#pragma once
// The names and ids by which the program, its drivers and its plug-in find each other, written
// only here. CMake reads the quoted ones (cmake/ProductNames.cmake) for the build and writes them
// into product-names.txt in the build folder for the scripts; the run command reads them here
// for a build folder not configured yet. Keep each on one line, in this form.

#include <windows.h>

// The ASIO driver the program opens, by the name it is registered under (both spellings, for the
// ASIO driver list and for the registry).
const char kDriverRegisteredName[] = "ASIO4ALL v2";
const wchar_t kDriverRegisteredNameW[] = L"ASIO4ALL v2";

// The plug-in the program loads from its own directory.
const wchar_t kPluginFileName[] = L"dsp_dee.dll";

// The demo driver: its class id (which is also the interface id that a host asks for), the name
// it reports and its version. Scripts register it under kDriverRegisteredName, in the project's
// own Wine prefix only.
const CLSID kDemoDriverClassId = {
    0xb8e1c3a2, 0x4d5f, 0x4e6a, {0x9b, 0x7c, 0x2d, 0x3e, 0x4f, 0x5a, 0x6b, 0x7c}};
const wchar_t kDemoDriverClassIdText[] = L"{B8E1C3A2-4D5F-4E6A-9B7C-2D3E4F5A6B7C}";
const char kDemoDriverName[] = "Kelvan Demo Driver";
const long kDemoDriverVersion = 1;

// The system-audio driver, the same way. The run command registers it for a live run in its own
// Wine prefix only; on Windows a user registers it by hand.
const CLSID kSystemAudioClassId = {
    0x343e8fe8, 0x83f7, 0x40fc, {0xaf, 0x8d, 0x91, 0x44, 0x08, 0xe3, 0xae, 0x7d}};
const wchar_t kSystemAudioClassIdText[] = L"{343E8FE8-83F7-40FC-AF8D-914408E3AE7D}";
const char kSystemAudioDriverName[] = "Kelvan System Audio";
const long kSystemAudioDriverVersion = 1;

// The JACK driver, the same way: a Wine-native driver (built with Wine's own tools, linked with
// the JACK library of the machine), registered by the run command for a live run when a JACK
// server answers. Its JACK client's name, under which its ports in_1, in_2, out_1 and out_2 are
// found.
const CLSID kJackDriverClassId = {
    0xe1ef92d2, 0x2133, 0x4951, {0x96, 0xcd, 0x86, 0x19, 0x73, 0xb1, 0xc3, 0x69}};
const wchar_t kJackDriverClassIdText[] = L"{E1EF92D2-2133-4951-96CD-861973B1C369}";
const char kJackDriverName[] = "Kelvan JACK";
const long kJackDriverVersion = 1;
const char kJackClientName[] = "Kelvan";
