/*
 * Turns a process's exit code into words for the tool's output, once as a number and once as a
 * reason looked up in a fixed table.
 */
#include "ExitCodeText.h"

#include <cwchar>

namespace {

// Status codes carry their severity in the top bits; no program ends with such a code by choice.
const DWORD kFirstStatusCode = 0x10000000;

struct Meaning {
    DWORD code;
    const wchar_t* text;
};

const Meaning kMeanings[] = {
    {0xC0000005, L"an access violation"},
    {0xC000001D, L"an illegal instruction"},
    {0xC0000096, L"a privileged instruction"},
    {0xC0000094, L"an integer division by zero"},
    {0xC000008E, L"a floating-point division by zero"},
    {0xC0000090, L"an invalid floating-point operation"},
    {0xC00000FD, L"a stack overflow"},
    {0xC0000409, L"a stack buffer overrun"},
    {0xC0000374, L"a corrupted heap"},
    {0xC000013A, L"ended by Ctrl+C"},
};

}  // namespace

std::wstring ExitCodeText(DWORD code) {
    wchar_t text[16];
    // 7 prints as "7" and 0xC0000005 as "0xC0000005"; that longest form is ten characters, so it
    // fits with its terminator.
    std::swprintf(text, 16, code >= kFirstStatusCode ? L"0x%08lX" : L"%lu",
                  static_cast<unsigned long>(code));
    return text;
}

std::wstring ExitCodeMeaning(DWORD code) {
    for (const Meaning& meaning : kMeanings) {
        if (meaning.code == code) {
            return meaning.text;
        }
    }
    // A code outside the table, such as 0 or 7, gives empty text, and the caller then leaves out
    // the brackets.
    return std::wstring();
}
