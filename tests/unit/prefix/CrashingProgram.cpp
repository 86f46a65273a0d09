// A GUI program that writes through a null pointer at once, as a crashing program or plug-in
// would.
#include <windows.h>

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
    volatile int* nowhere = nullptr;
    *nowhere = 1;
    return 0;
}
