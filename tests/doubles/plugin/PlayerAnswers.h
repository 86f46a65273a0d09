#pragma once
// How the test plug-in talks to the player through hwndParent, as real plug-ins do: WM_USER with
// the request id in lParam. What it gets is kept in the record.

#include <windows.h>

// Asks for the version and for the narrow and wide ini file, ini directory and plug-in directory,
// and copies every answer that is readable text into the record. Answers whether the plug-in may
// switch itself on: a version of at least 0x2900 and a readable narrow ini file path.
bool AskPlayer(HWND parent);

// At Quit: checks that the ini file pointer from AskPlayer still reads what it read then, and
// writes the plug-in's settings there.
void WriteSettings();
