/*
 * Creates and destroys a hidden 10 by 10 popup, which shows that the tests' desktop allows
 * windows.
 */
#include <doctest/doctest.h>
#include <windows.h>

#include "asio/AsioHost.h"

TEST_CASE("a window can be created on the virtual display") {
    HWND window = CreateWindowExW(0, L"STATIC", L"smoke", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr,
                                  GetModuleHandleW(nullptr), nullptr);
    CHECK(window != nullptr);
    DestroyWindow(window);
}
