#include <windows.h>

#include <commctrl.h>
#include <shellapi.h>

#include <cstdlib>
#include <new>

#include "Application.h"
#include "CreationLock.h"
#include "Font.h"
#include "PlatformUtil.h"
#include "String.h"

// The process entry of every framework program. The narrow command line and the show command
// go unused: the command line is read again as wide text, and the program shows its own window.
int WINAPI WinMain(HINSTANCE instance, HINSTANCE /*previousInstance*/, LPSTR /*commandLine*/,
                   int /*showCommand*/) {
    PlatformUtil::Instance()->moduleHandle = instance;

    INITCOMMONCONTROLSEX controls;
    controls.dwSize = sizeof(INITCOMMONCONTROLSEX);
    controls.dwICC = ICC_WIN95_CLASSES;
    InitCommonControlsEx(&controls);

    InitializeCriticalSection(&creationLock);

    // A failed split leaves the count at 0 and hands Main an empty list.
    int argumentCount = 0;
    LPWSTR* argumentVector = CommandLineToArgvW(GetCommandLineW(), &argumentCount);
    String** arguments =
        static_cast<String**>(std::malloc(sizeof(String*) * static_cast<size_t>(argumentCount)));
    if (arguments == nullptr) {
        argumentCount = 0;
    }
    for (int i = 0; i < argumentCount; ++i) {
        arguments[i] = new (std::nothrow) String(argumentVector[i]);
    }

    Application* application = CreateApplication();
    int result = application != nullptr ? application->Main(arguments, argumentCount) : 1;

    delete application;
    DeleteCriticalSection(&creationLock);
    delete Font::DefaultFont();
    delete PlatformUtil::Instance();
    for (int i = 0; i < argumentCount; ++i) {
        delete arguments[i];
    }
    std::free(arguments);
    GlobalFree(argumentVector);
    return result;
}
