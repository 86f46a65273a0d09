#pragma once
// Lists an in-process ASIO driver in the registry the way hosts look for it:
// HKLM\SOFTWARE\ASIO\<name> with CLSID and Description, and the class under
// HKLM\SOFTWARE\Classes\CLSID\{...}\InprocServer32 (the DLL's path, ThreadingModel Apartment).
// A 32-bit program reaches the 32-bit view of these keys (on 64-bit Windows, and in a 64-bit Wine
// prefix, the one under WOW6432Node), which is where a 32-bit host looks.
//
// Another driver's registration is never overwritten or removed by accident. A name counts as
// another driver's when it names a class other than the one being registered, other than the one
// this library last registered under that name, and other than the project's own drivers'
// (ProductNames.h). Replacing it takes the caller's word (replace); the entry it held is then
// kept under HKLM\SOFTWARE\Kelvan Engine\Driver registrations\<name>, with what this library
// registered there, and removing the name puts that entry back.

#include <string>

enum class RegistrationOutcome {
    Done,
    HeldByAnother,  // the name is another driver's; the message names it; nothing changed
    Failed,         // the message says why
};

// Registers the DLL dllPath as class classId (in braces) under name. Without replace, a name
// that is another driver's is left as it is (HeldByAnother); with it, that registration is kept
// for DeleteAsioDriverEntry to put back. Failed for a class id not in braces, a name that is
// empty or holds a backslash, or a key that cannot be written.
RegistrationOutcome WriteAsioDriverEntry(const std::wstring& name, const std::wstring& classId,
                                         const std::wstring& dllPath, bool replace,
                                         std::wstring* message);

// Removes the name when it holds what this library registered there (or one of the project's
// own drivers) and puts back the registration that this replaced, if any; also the class key of
// classId when removeClass is set and no driver name is left that uses it. A name that is another
// driver's stays as it is (HeldByAnother). Done also when nothing was there.
RegistrationOutcome DeleteAsioDriverEntry(const std::wstring& name, const std::wstring& classId,
                                          bool removeClass, std::wstring* message);
