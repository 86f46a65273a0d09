/*
 * Turns a set of stored properties into one native window and routes that window's messages back
 * to the object. Create registers a window class and calls CreateNativeWindow, where a thread hook
 * ties the new window to its component before the first message arrives. SharedWindowProc then
 * finds the component through a window property, attaches the handle and dispatches to the virtual
 * HandleMessage. Setters store their value first and touch the window only if a handle is
 * attached, so they work before and after creation.
 */
#include "Component.h"

#include "CreationLock.h"
#include "PlatformUtil.h"
#include "WindowProcedure.h"

namespace {

// A null font or cursor reaches the window as a null handle: the system font, no class cursor.
HFONT FontHandleOf(Font* font) {
    return font != nullptr ? font->GetFontHandle() : nullptr;
}

// SetClassLongW takes a LONG, so the handle is narrowed to 32 bits. The Windows headers define
// GCL_HCURSOR only for 32-bit builds, where nothing is lost.
LONG CursorValueOf(Cursor* cursor) {
    HCURSOR handle = cursor != nullptr ? cursor->GetCursorHandle() : nullptr;
    return static_cast<LONG>(reinterpret_cast<LONG_PTR>(handle));
}

// The message loop looks this property up by the same literal name, so both places must change
// together.
const wchar_t kObjectProperty[] = L"Zel";
const wchar_t kOldProcProperty[] = L"ZelOldProc";

// Both belong to the one creation in progress: written under creationLock.
Component* creatingComponent = nullptr;
HHOOK creationHook = nullptr;

WNDPROC SharedProc() {
    return &Component::SharedWindowProc;
}

}  // namespace

Component::Component()
    : windowHandle(nullptr), parentHwnd(nullptr), style(0), exStyle(0), x(CW_USEDEFAULT),
      y(CW_USEDEFAULT), width(CW_USEDEFAULT), height(CW_USEDEFAULT), visible(true),
      enabled(true), classRegistered(false), font(nullptr), cursor(nullptr), windowClass() {
    // Each component starts with a class name of its own, Zel_1000 for the first, so class-wide
    // settings such as the cursor reach only its own window unless a subclass picks another class.
    className = PlatformUtil::Instance()->NextClassName();

    windowClass.cbSize = sizeof(WNDCLASSEXW);
    windowClass.style = 0;
    windowClass.lpfnWndProc = SharedProc();
    windowClass.cbClsExtra = 0;
    windowClass.cbWndExtra = 0;
    // Copied at construction, so PlatformUtil must already hold the module handle when a component
    // is built.
    windowClass.hInstance = PlatformUtil::Instance()->moduleHandle;
    windowClass.hIcon = nullptr;
    windowClass.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    windowClass.hbrBackground = GetSysColorBrush(COLOR_BTNFACE);
    windowClass.lpszMenuName = nullptr;
    // Points into className's own buffer, so it holds only as long as className is not assigned
    // again.
    windowClass.lpszClassName = className.GetWideText();
    windowClass.hIconSm = nullptr;

    font = Font::DefaultFont();
}

Component::~Component() {
    // Button::Create never sets this flag, so the system class it uses is not unregistered here.
    if (classRegistered) {
        UnregisterClassW(className.GetWideText(), PlatformUtil::Instance()->moduleHandle);
    }
}

void Component::AssignCursor(Cursor* newCursor) {
    cursor = newCursor;
    if (windowHandle != nullptr) {
        SetClassLongW(windowHandle, GCL_HCURSOR, CursorValueOf(cursor));
    }
}

String Component::WindowClassName() {
    return className;
}

bool Component::Create() {
    if (RegisterClassExW(&windowClass) == 0) {
        return false;
    }
    // Set before the window is tried, so that the destructor unregisters the class even if
    // creation fails.
    classRegistered = true;
    // Success shows in the handle that SharedWindowProc attached during creation.
    CreateNativeWindow();
    if (windowHandle == nullptr) {
        return false;
    }
    EnableWindow(windowHandle, enabled);
    // With the handle attached, IsVisible now reports the stored flag: SetVisible(false) before
    // Create keeps the window hidden.
    if (IsVisible()) {
        SetVisible(true);
    }
    // Without an assigned cursor the class keeps the arrow from windowClass.
    if (cursor != nullptr) {
        SetClassLongW(windowHandle, GCL_HCURSOR, CursorValueOf(cursor));
    }
    return true;
}

HWND Component::CreateNativeWindow() {
    // The hook belongs to one thread but the two creation variables to the whole process, so a
    // second thread must wait here or its component could be tied to this window.
    EnterCriticalSection(&creationLock);
    creatingComponent = this;
    creationHook = SetWindowsHookExW(WH_CBT, &Component::CreationHookProc, nullptr,
                                     GetCurrentThreadId());

    // Gathered in this order, each through its virtual getter, so that a subclass can supply
    // any creation value.
    String windowText = GetText();
    String windowClassName = WindowClassName();
    HINSTANCE module = PlatformUtil::Instance()->moduleHandle;
    HWND parent = GetParentHandle();
    int windowHeight = GetHeight();
    int windowWidth = GetWidth();
    int windowY = GetY();
    int windowX = GetX();
    DWORD windowStyle = GetStyle();
    DWORD windowExStyle = GetExStyle();

    // Both strings are named locals because the call receives pointers into their buffers, which
    // must outlive it.
    HWND created = CreateWindowExW(windowExStyle, windowClassName.GetWideText(),
                                   windowText.GetWideText(), windowStyle, windowX, windowY,
                                   windowWidth, windowHeight, parent, nullptr, module, nullptr);

    // Removed while the lock is still held, because the next creation overwrites creationHook.
    UnhookWindowsHookEx(creationHook);
    LeaveCriticalSection(&creationLock);
    return created;
}

LRESULT CALLBACK Component::CreationHookProc(int code, WPARAM wParam, LPARAM lParam) {
    // Other CBT events, such as activation and focus changes, also arrive during creation and go
    // on to the next hook.
    if (code != HCBT_CREATEWND) {
        return CallNextHookEx(creationHook, code, wParam, lParam);
    }
    HWND window = reinterpret_cast<HWND>(wParam);
    SetPropW(window, kObjectProperty, static_cast<HANDLE>(creatingComponent));
    // The component is stored before the procedure is switched, so SharedWindowProc can find it
    // from the first message it gets.
    PutProcedureOn(window, SharedProc(), kOldProcProperty);
    // Zero lets the creation continue; any other value would make CreateWindowExW destroy the
    // window and return null.
    return 0;
}

LRESULT CALLBACK Component::SharedWindowProc(HWND window, UINT message, WPARAM wParam,
                                             LPARAM lParam) {
    Component* component = static_cast<Component*>(GetPropW(window, kObjectProperty));
    if (component == nullptr) {
        return DefWindowProcW(window, message, wParam, lParam);
    }
    // The first message arrives while CreateWindowExW is still running, so handlers can use
    // GetHandle during creation.
    if (component->GetHandle() == nullptr) {
        component->AttachHandle(window);
    }
    if (message == WM_NCDESTROY) {
        // Removed before the previous procedure is called: if that is SharedWindowProc itself, the
        // second pass finds no component and ends in DefWindowProcW. When there is a previous
        // procedure, HandleMessage does not see this last message.
        RemovePropW(window, kObjectProperty);
        WNDPROC previous = TakeProcedureOff(window, kOldProcProperty, true);
        if (previous != nullptr) {
            return CallWindowProcW(previous, window, message, wParam, lParam);
        }
    }
    return component->HandleMessage(window, message, wParam, lParam);
}

LRESULT Component::HandleMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    // A class registered with SharedWindowProc can have that same procedure below. Calling it
    // would lead straight back here without end, so such a window gets DefWindowProcW instead.
    WNDPROC previous = ProcedureBelow(window, kOldProcProperty);
    // A wrapped system control keeps all the behaviour of its class.
    if (previous != nullptr && previous != SharedProc()) {
        return CallWindowProcW(previous, window, message, wParam, lParam);
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

void Component::SetFont(Font* newFont) {
    font = newFont;
    if (windowHandle != nullptr) {
        SendMessageW(windowHandle, WM_SETFONT, reinterpret_cast<WPARAM>(FontHandleOf(font)), TRUE);
    }
}

Font* Component::GetFont() {
    return font;
}

String Component::GetText() {
    return text;
}

void Component::SetText(String newText) {
    text = newText;
    if (windowHandle != nullptr) {
        SetWindowTextW(windowHandle, text.GetWideText());
    }
}

void Component::AttachHandle(HWND window) {
    windowHandle = window;
}

HWND Component::GetHandle() {
    return windowHandle;
}

void Component::SetParentHandle(HWND parent) {
    parentHwnd = parent;
    if (windowHandle != nullptr) {
        SetParent(windowHandle, parentHwnd);
    }
}

HWND Component::GetParentHandle() {
    return parentHwnd;
}

DWORD Component::GetStyle() {
    return style;
}

void Component::SetStyle(DWORD newStyle) {
    style = newStyle;
    if (windowHandle != nullptr) {
        // Replaces the whole style word, so a flag missing from newStyle is cleared on the live
        // window.
        SetWindowLongW(windowHandle, GWL_STYLE, static_cast<LONG>(style));
    }
}

DWORD Component::GetExStyle() {
    return exStyle;
}

void Component::SetExStyle(DWORD newExStyle) {
    exStyle = newExStyle;
    if (windowHandle != nullptr) {
        SetWindowLongW(windowHandle, GWL_EXSTYLE, static_cast<LONG>(exStyle));
    }
}

int Component::GetX() {
    return x;
}

int Component::GetY() {
    return y;
}

int Component::GetWidth() {
    return width;
}

int Component::GetHeight() {
    return height;
}

void Component::SetSize(int newWidth, int newHeight) {
    width = newWidth;
    height = newHeight;
    if (windowHandle != nullptr) {
        SetWindowPos(windowHandle, HWND_TOP, 0, 0, width, height,
                     SWP_NOOWNERZORDER | SWP_NOMOVE);
    }
}

void Component::SetPosition(int newX, int newY) {
    x = newX;
    y = newY;
    if (windowHandle != nullptr) {
        SetWindowPos(windowHandle, HWND_TOP, x, y, 0, 0, SWP_NOOWNERZORDER | SWP_NOSIZE);
    }
}

void Component::SetVisible(bool newVisible) {
    visible = newVisible;
    if (windowHandle != nullptr) {
        ShowWindow(windowHandle, visible ? SW_SHOW : SW_HIDE);
    }
}

bool Component::IsVisible() {
    return windowHandle != nullptr && visible;
}

bool Component::IsEnabled() {
    return enabled;
}

void Component::SetEnabled(bool newEnabled) {
    enabled = newEnabled;
    if (windowHandle != nullptr) {
        EnableWindow(windowHandle, enabled);
    }
}

void Component::BringToFront() {
    if (windowHandle != nullptr) {
        BringWindowToTop(windowHandle);
    }
}

void Component::Focus() {
    if (windowHandle != nullptr) {
        SetFocus(windowHandle);
    }
}

void Component::Redraw() {
    if (windowHandle != nullptr) {
        // Marks the whole client area, background included, for a later WM_PAINT; nothing is drawn
        // by this call itself.
        InvalidateRect(windowHandle, nullptr, TRUE);
    }
}
