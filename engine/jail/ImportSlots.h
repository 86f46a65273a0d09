#pragma once
// Rewrites a loaded image's import slots for functions of the system's DLLs and the C runtimes
// (kernel32, kernelbase, ntdll, msvcrt, msvcr*, ucrtbase and its api-ms-win-* forwarders, crtdll),
// so that the image calls the host's function in place of the system's. A slot is found by the
// name it was imported by; imported by ordinal, by the name the exporting DLL's export table
// gives that ordinal; in an image whose table of names is gone (only the bound addresses left),
// by the address the DLL answers for the name. A slot's page gets write access only while the
// slot is written (keeping execute access where it had it) and its old protection back after.

#include <windows.h>

struct ImportRedirect {
    const char* name;  // as exported
    void* stub;        // the host's function that the slot is pointed at
    // When not null: the function the slot held. The first slot rewritten sets it; a slot that
    // holds another one (the same name from a second C runtime) is left alone, since the stub
    // passes its calls on to the one kept here.
    void** original;
};

// Thread: GUI, after LoadLibrary and before the first call into module. Real time: no. Answers
// how many slots were pointed elsewhere.
int RedirectImports(HMODULE module, const ImportRedirect* redirects, int count);

// Thread: any. Real time: no. The name that library exports ordinal under, or null.
const char* ExportNameOfOrdinal(HMODULE library, WORD ordinal);
