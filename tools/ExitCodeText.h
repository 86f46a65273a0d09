#pragma once
// One way to print a program's exit code, for the run tool and the run script alike: ordinary
// codes in decimal (0, 7), Windows status codes in hexadecimal as the system documents them
// (0xC0000005).

#include <windows.h>

#include <string>

std::wstring ExitCodeText(DWORD code);

// What a status code says about how the program ended ("an access violation"), or empty.
std::wstring ExitCodeMeaning(DWORD code);
