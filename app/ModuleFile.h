#pragma once
// What kind of file a path names, read from its headers: nothing, a folder, a file that is no
// Windows module at all, or a module for x86, for another 32-bit processor or for a 64-bit one.
// Tells the user why a plug-in could not be loaded, where the loader's own error says only "bad
// format".

#include <windows.h>

enum ModuleFileKind {
    ModuleFileAbsent,      // nothing at the path
    ModuleFileFolder,      // a folder
    ModuleFileUnreadable,  // there, but it cannot be opened or read
    ModuleFileNotModule,   // no 32- or 64-bit Windows module headers (text, an archive, DOS)
    ModuleFileX86,         // a 32-bit x86 module, the kind the program loads
    ModuleFileOther32,     // a 32-bit module for another processor
    ModuleFile64           // a 64-bit module (x64, ARM64, ...)
};

struct ModuleFileInfo {
    ModuleFileKind kind;
    bool library;  // the headers mark it as a DLL, not a program
};

ModuleFileInfo InspectModuleFile(const wchar_t* path);
