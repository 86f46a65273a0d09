/*
 * Sets a last-chance handler for the whole process and words the message it gives. When an
 * exception goes unhandled, the filter takes the code and address from its record, looks up the
 * module holding that address, and passes the finished text on before the process ends.
 */
#include "FatalFaultNotice.h"

#include <cwchar>

#include "EngineNotice.h"
#include "engine/ProgramEnd.h"

namespace {

// The file name of the module that holds address, or an empty text.
std::wstring ModuleNameAt(const void* address) {
    HMODULE module = nullptr;
    // The flags make the second argument an address inside the module instead of a name, and leave
    // the module's reference count alone, so there is no handle to free.
    if (address == nullptr ||
        !GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                                GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            static_cast<const wchar_t*>(address), &module)) {
        return std::wstring();
    }
    wchar_t path[MAX_PATH] = {};
    const DWORD length = GetModuleFileNameW(module, path, MAX_PATH);
    // The call returns MAX_PATH for a path it had to cut and 0 on failure; both give an empty
    // name.
    std::wstring name(path, length < MAX_PATH ? length : 0);
    const size_t cut = name.find_last_of(L'\\');
    return cut == std::wstring::npos ? name : name.substr(cut + 1);
}

LONG WINAPI SayWhyAndEnd(EXCEPTION_POINTERS* exception) {
    // Without a record the code is 0 and the address null, which still yields a complete text.
    const EXCEPTION_RECORD* record = exception != nullptr ? exception->ExceptionRecord : nullptr;
    const DWORD code = record != nullptr ? record->ExceptionCode : 0;
    const void* address = record != nullptr ? record->ExceptionAddress : nullptr;
    SayWhyProgramEnds(FatalFaultText(code, address, ModuleNameAt(address)), true);
    // The process ends with the exception's code, without the system's own crash report: the
    // user has been told.
    return EXCEPTION_EXECUTE_HANDLER;
}

}  // namespace

std::wstring FatalFaultText(DWORD exceptionCode, const void* address, const std::wstring& module) {
    wchar_t code[16];
    std::swprintf(code, 16, L"0x%08lX", static_cast<unsigned long>(exceptionCode));
    wchar_t at[16];
    std::swprintf(at, 16, L"0x%08lX",
                  static_cast<unsigned long>(reinterpret_cast<UINT_PTR>(address)));
    std::wstring text = L"Kelvan has to end: exception " + std::wstring(code);
    const wchar_t* name = ExceptionName(exceptionCode);
    if (name != nullptr) {
        text += L" (" + std::wstring(name) + L")";
    }
    text += L" at address " + std::wstring(at);
    text += module.empty() ? L", outside any module" : L" in " + module;
    text += L". Kelvan ends with exit code " + std::wstring(code) + L".";
    return text;
}

void SayWhyOnFatalFault() {
    SetUnhandledExceptionFilter(SayWhyAndEnd);
}
