#pragma once
// Whether two paths name one file, as the file system knows it (volume serial number and file
// index), whatever their spelling: another case, a trailing dot or space, another link.

#include <string>

// False when either file does not exist (yet).
bool IsSameFile(const std::wstring& first, const std::wstring& second);
