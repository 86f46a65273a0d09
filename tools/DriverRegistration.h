#pragma once
// Lists an in-process ASIO driver in the registry the way hosts look for it:
// HKLM\SOFTWARE\ASIO\<name> with CLSID and Description, and the class under
// HKLM\SOFTWARE\Classes\CLSID\{...}\InprocServer32 (the DLL's path, ThreadingModel Apartment).
// Meant for the project's own Wine prefix and for tests; nothing here runs on a user's system.

#include <string>

// Answers false with a reason when classId is not a class id in braces or a key cannot be
// written.
bool WriteAsioDriverEntry(const std::wstring& name, const std::wstring& classId,
                          const std::wstring& dllPath, std::wstring* error);

// Removes HKLM\SOFTWARE\ASIO\<name>, and the class key too when removeClass is set. Answers true
// when nothing of it is left.
bool DeleteAsioDriverEntry(const std::wstring& name, const std::wstring& classId,
                           bool removeClass);
