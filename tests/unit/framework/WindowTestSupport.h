/*
 * Reads back what Windows holds for a window, such as its text, styles and rectangle, so that a
 * test can compare it with expected values, and supplies a Component whose message traffic can be
 * inspected afterwards. The free functions keep no state and ask Windows afresh on each call.
 * RecordingComponent notes a message before passing it to Component::HandleMessage, so its fields
 * show the state in which the message arrived.
 */
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "framework/Component.h"
#include "tests/support/FrameworkTestSetup.h"

inline std::wstring WindowText(HWND window) {
    // Text beyond 255 characters is cut, since the last place is kept for the terminator.
    wchar_t buffer[256] = {};
    GetWindowTextW(window, buffer, 256);
    return buffer;
}

inline LONG StyleOf(HWND window) {
    return GetWindowLongW(window, GWL_STYLE);
}

inline LONG ExStyleOf(HWND window) {
    return GetWindowLongW(window, GWL_EXSTYLE);
}

// Window procedures compared as the numbers Windows stores for them.
inline LONG ProcAddress(WNDPROC procedure) {
    return static_cast<LONG>(reinterpret_cast<LONG_PTR>(procedure));
}

inline LONG ProcAddress(HANDLE property) {
    return static_cast<LONG>(reinterpret_cast<LONG_PTR>(property));
}

inline bool HasBits(LONG value, DWORD bits) {
    // All bits of the mask must be set: WS_CAPTION is not matched by WS_BORDER alone.
    return (static_cast<DWORD>(value) & bits) == bits;
}

// The window's outer rectangle in its parent's client coordinates (screen for a top-level one).
inline RECT RectInParent(HWND window) {
    RECT rect = {};
    GetWindowRect(window, &rect);
    HWND parent = GetParent(window);
    // GetParent also returns the owner of a popup, whose coordinates do not apply, so WS_CHILD
    // decides.
    if (parent != nullptr && (StyleOf(window) & WS_CHILD) != 0) {
        MapWindowPoints(HWND_DESKTOP, parent, reinterpret_cast<POINT*>(&rect), 2);
    }
    return rect;
}

// A plain component that records what reaches its HandleMessage and what Windows handed to the
// creation; otherwise it behaves as a Component.
class RecordingComponent : public Component {
public:
    std::vector<UINT> messages;
    HWND handleAtNcCreate = nullptr;
    HWND handleAtCreate = nullptr;
    HWND windowAtCreate = nullptr;
    CREATESTRUCTW created = {};
    std::wstring createdName;
    std::wstring createdClass;
    int tabKeyDowns = 0;

    LRESULT HandleMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) override {
        messages.push_back(message);
        if (message == WM_NCCREATE) {
            handleAtNcCreate = GetHandle();
        }
        if (message == WM_CREATE) {
            handleAtCreate = GetHandle();
            windowAtCreate = window;
            // Copied because the structure is valid only during the message; the strings need
            // their own copies, as the structure holds just pointers to them.
            created = *reinterpret_cast<CREATESTRUCTW*>(lParam);
            createdName = created.lpszName != nullptr ? created.lpszName : L"<null>";
            createdClass = created.lpszClass;
        }
        if (message == WM_KEYDOWN && wParam == VK_TAB) {
            ++tabKeyDowns;
        }
        return Component::HandleMessage(window, message, wParam, lParam);
    }

    bool Saw(UINT message) const {
        for (UINT m : messages) {
            if (m == message) {
                return true;
            }
        }
        return false;
    }
};
