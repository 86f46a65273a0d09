#pragma once
// Where the program must end, it says why where a user sees it: a user who started it from
// Explorer has no standard error, and a program that just disappears tells them nothing.

#include <windows.h>

#include <string>

// Thread: any. Real time: no. Writes one line, the time and the text, to the standard error and
// appends it to Kelvan.log beside the program (or, when that folder cannot be written, in
// %APPDATA%\Kelvan Engine); with showBox also shows the text in a message box of its own (no
// owner: the window's thread may be the one that cannot go on; on top of other windows) and
// returns once that is closed.
void SayWhyProgramEnds(const std::wstring& text, bool showBox);

// The line SayWhyProgramEnds writes for text at that local time, in UTF-8 with its line end: the
// text's lines joined by spaces.
std::string ProgramEndLine(const std::wstring& text, const SYSTEMTIME& localTime);

// Thread: any. Real time: no. Appends line to Kelvan.log in folder; answers whether it did.
bool AppendProgramEndLine(const std::wstring& folder, const std::string& line);
