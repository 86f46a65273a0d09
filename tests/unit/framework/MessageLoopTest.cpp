/*
 * Checks when RunMessageLoop uses a key to move the focus and when it dispatches the key to the
 * window. PressTab and PressKey post a key and then a quit message, so the loop handles the key
 * and returns. The cases then compare the focus with counters that the window procedures raise: 0
 * means the loop consumed the Tab, 1 that it was dispatched. Cases that destroy a frame remove the
 * quit message it posts, so that none is left for a later case.
 */
#include <windows.h>

#include <doctest/doctest.h>

#include <string>

#include "framework/Button.h"
#include "framework/Frame.h"
#include "framework/MessageLoop.h"
#include "WindowTestSupport.h"

namespace {

// These counts rise only when a Tab key-down reaches a window procedure. PressTab clears all three
// before it runs the loop.
int tabsAtWindow = 0;
int tabsAtButtons = 0;
int tabsAtForeign = 0;

// Counts the key and then forwards it, so that counting does not change how Frame handles the
// message.
class KeyFrame : public Frame {
public:
    LRESULT HandleMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) override {
        if (message == WM_KEYDOWN && wParam == VK_TAB) {
            ++tabsAtWindow;
        }
        return Frame::HandleMessage(window, message, wParam, lParam);
    }
};

// The three buttons share one counter, which tells that a button got the key but not which one.
class KeyButton : public Button {
public:
    LRESULT HandleMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) override {
        if (message == WM_KEYDOWN && wParam == VK_TAB) {
            ++tabsAtButtons;
        }
        return Button::HandleMessage(window, message, wParam, lParam);
    }
};

LRESULT CALLBACK ForeignKeyProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_KEYDOWN && wParam == VK_TAB) {
        ++tabsAtForeign;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

// Posts one real Tab key press to the window and runs the framework's loop until the quit
// message that follows it.
void PressTab(HWND target) {
    tabsAtWindow = 0;
    tabsAtButtons = 0;
    tabsAtForeign = 0;
    // The system delivers WM_QUIT only after the posted messages are gone, so the loop sees the
    // key first and still returns. The low word of lParam is the repeat count, 1.
    REQUIRE(PostMessageW(target, WM_KEYDOWN, VK_TAB, 0x000F0001));
    PostQuitMessage(0);
    RunMessageLoop();
}

// Changes the calling thread's key state table, which GetKeyState reads, so a modifier can be held
// without real input. The high bit, 0x80, marks a key as down. The table is read first so that the
// other keys keep their state. A key set down here stays down until a second call releases it.
void SetKeyDown(int key, bool down) {
    BYTE keys[256] = {};
    GetKeyboardState(keys);
    keys[key] = down ? 0x80 : 0;
    SetKeyboardState(keys);
}

// A shown frame with three buttons, all tab stops, as the loop sees a real window.
struct ThreeButtons {
    KeyFrame frame;
    KeyButton buttons[3];
    ThreeButtons() {
        frame.SetVisible(true);
        for (int i = 0; i < 3; ++i) {
            buttons[i].SetPosition(10, 10 + 40 * i);
            REQUIRE(frame.AddChild(&buttons[i]));
        }
    }
    ~ThreeButtons() {
        // Destroying the frame also destroys its child windows. This happens before the members go
        // away, so no native window outlives the object that handles its messages.
        DestroyWindow(frame.GetHandle());
        MSG message;
        PeekMessageW(&message, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE);
    }
    // The index must be 0 to 2. Within this struct the name Button means this method and hides the
    // framework class.
    HWND Button(int i) { return buttons[i].GetHandle(); }
};

}  // namespace

TEST_CASE("RunMessageLoop: Tab moves the focus forward between tab stops") {
    PrepareFramework();
    // doctest runs the body again for each subcase, so each one starts with a new frame and new
    // buttons.
    ThreeButtons window;
    HWND frame = window.frame.GetHandle();

    SUBCASE("from the window itself to its first tab stop") {
        SetFocus(frame);
        REQUIRE(GetFocus() == frame);
        PressTab(frame);
        CHECK(GetFocus() == window.Button(0));
        CHECK(tabsAtWindow == 0);
    }
    SUBCASE("from one button to the next") {
        SetFocus(window.Button(0));
        PressTab(window.Button(0));
        CHECK(GetFocus() == window.Button(1));
        CHECK(tabsAtButtons == 0);
    }
    SUBCASE("from the last button around to the first") {
        SetFocus(window.Button(2));
        PressTab(window.Button(2));
        CHECK(GetFocus() == window.Button(0));
        CHECK(tabsAtButtons == 0);
    }
    SUBCASE("Shift+Tab also moves forward") {
        SetKeyDown(VK_SHIFT, true);
        REQUIRE(GetKeyState(VK_SHIFT) < 0);
        SetFocus(window.Button(1));
        PressTab(window.Button(1));
        SetKeyDown(VK_SHIFT, false);
        // A backward step from button 1 would end on button 0, so ending on button 2 shows that
        // Shift changes nothing.
        CHECK(GetFocus() == window.Button(2));
        CHECK(tabsAtButtons == 0);
    }
    SUBCASE("Ctrl+Tab on a button is dispatched to it and the focus stays") {
        SetKeyDown(VK_CONTROL, true);
        REQUIRE(GetKeyState(VK_CONTROL) < 0);
        SetFocus(window.Button(1));
        PressTab(window.Button(1));
        SetKeyDown(VK_CONTROL, false);
        CHECK(GetFocus() == window.Button(1));
        // The unchanged focus alone could also mean that the key was lost; the count shows that it
        // was delivered.
        CHECK(tabsAtButtons == 1);
    }
    SUBCASE("Ctrl is not examined while the window itself has the focus") {
        SetKeyDown(VK_CONTROL, true);
        SetFocus(frame);
        PressTab(frame);
        SetKeyDown(VK_CONTROL, false);
        CHECK(GetFocus() == window.Button(0));
        CHECK(tabsAtWindow == 0);
    }
}

TEST_CASE("RunMessageLoop: a window without tab stops gets the key") {
    PrepareFramework();
    KeyFrame frame;
    frame.SetVisible(true);
    SetFocus(frame.GetHandle());
    PressTab(frame.GetHandle());
    // With no tab stop to move to, the loop dispatches the key instead of dropping it.
    CHECK(tabsAtWindow == 1);
    CHECK(GetFocus() == frame.GetHandle());
    DestroyWindow(frame.GetHandle());
    MSG message;
    PeekMessageW(&message, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE);
}

TEST_CASE("RunMessageLoop: Tab is dispatched unchanged outside framework windows") {
    PrepareFramework();
    SUBCASE("a window without \"Zel\"") {
        WNDCLASSEXW info = {};
        info.cbSize = sizeof(info);
        info.lpfnWndProc = ForeignKeyProc;
        info.hInstance = GetModuleHandleW(nullptr);
        info.lpszClassName = L"KelvanFrameworkTestKeys";
        RegisterClassExW(&info);
        // The window has WS_EX_CONTROLPARENT and a child that is a tab stop, so the key is not
        // dispatched for want of a place to move the focus.
        HWND foreign = CreateWindowExW(WS_EX_CONTROLPARENT, L"KelvanFrameworkTestKeys", L"",
                                       WS_POPUP | WS_VISIBLE, 0, 0, 100, 100, nullptr, nullptr,
                                       GetModuleHandleW(nullptr), nullptr);
        REQUIRE(foreign != nullptr);
        HWND child = CreateWindowExW(0, L"BUTTON", L"x", WS_CHILD | WS_VISIBLE | WS_TABSTOP, 0, 0,
                                     50, 20, foreign, nullptr, GetModuleHandleW(nullptr), nullptr);
        REQUIRE(child != nullptr);
        SetFocus(foreign);
        PressTab(foreign);
        CHECK(tabsAtForeign == 1);
        CHECK(GetFocus() == foreign);
        DestroyWindow(foreign);
    }
    SUBCASE("a framework control without a parent handle") {
        RecordingComponent control;
        // WS_POPUP lets the control be created without a parent; Windows refuses a WS_CHILD window
        // that has none.
        control.SetStyle(WS_POPUP);
        REQUIRE(control.Create());
        SetFocus(control.GetHandle());
        PressTab(control.GetHandle());
        CHECK(control.tabKeyDowns == 1);
        DestroyWindow(control.GetHandle());
    }
}

namespace {

int dialogCommand = 0;

// Commands are recorded but not acted on, so the dialog stays open after Enter and Esc and can
// serve the next table row.
INT_PTR CALLBACK PluginDialogProc(HWND, UINT message, WPARAM wParam, LPARAM) {
    if (message == WM_INITDIALOG) {
        return TRUE;
    }
    if (message == WM_COMMAND) {
        dialogCommand = LOWORD(wParam);
        return TRUE;
    }
    return FALSE;
}

// Posts one key press to the window that has the focus and runs the framework's loop until the
// quit message that follows it.
void PressKey(int key) {
    dialogCommand = 0;
    // Keyboard input goes to the focused window, so the caller must have set the focus first.
    HWND focused = GetFocus();
    REQUIRE(focused != nullptr);
    REQUIRE(PostMessageW(focused, WM_KEYDOWN, key, 0x00000001));
    PostQuitMessage(0);
    RunMessageLoop();
}

}  // namespace

TEST_CASE("RunMessageLoop: a modeless dialog of another origin gets its keys while it is active") {
    PrepareFramework();
    HWND dialog = CreateDialogParamW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(201), nullptr,
                                     PluginDialogProc, 0);
    REQUIRE(dialog != nullptr);
    HWND ok = GetDlgItem(dialog, IDOK);
    HWND apply = GetDlgItem(dialog, 1001);
    HWND cancel = GetDlgItem(dialog, IDCANCEL);

    struct KeyCase {
        const char* name;
        int key;
        bool shift;
        HWND from, to;
        int command;
    };
    // A command of 0 means that no WM_COMMAND came. The rows follow the order ok, apply, cancel:
    // Tab from cancel wraps to ok, and Shift+Tab from ok goes back to cancel. Enter reports IDOK
    // although apply has the focus.
    const KeyCase cases[] = {
        {"Tab", VK_TAB, false, ok, apply, 0},
        {"Tab wraps around", VK_TAB, false, cancel, ok, 0},
        {"Shift+Tab goes back", VK_TAB, true, ok, cancel, 0},
        {"Enter presses the default button", VK_RETURN, false, apply, apply, IDOK},
        {"Esc cancels", VK_ESCAPE, false, apply, apply, IDCANCEL},
    };
    for (const KeyCase& c : cases) {
        CAPTURE(std::string(c.name));
        SetActiveWindow(dialog);
        SetFocus(c.from);
        REQUIRE(GetActiveWindow() == dialog);
        SetKeyDown(VK_SHIFT, c.shift);
        PressKey(c.key);
        SetKeyDown(VK_SHIFT, false);
        CHECK(GetFocus() == c.to);
        CHECK(dialogCommand == c.command);
    }

    // With a framework window active, the dialog's keys are its controls' own: nothing moves.
    KeyFrame frame;
    frame.SetVisible(true);
    SetActiveWindow(frame.GetHandle());
    REQUIRE(GetActiveWindow() == frame.GetHandle());
    SetFocus(frame.GetHandle());
    dialogCommand = 0;
    // Posted straight to the OK button, because PressKey would send to the focused frame. Treated
    // as dialog keys, Tab would move the focus and Esc would set dialogCommand to IDCANCEL.
    REQUIRE(PostMessageW(ok, WM_KEYDOWN, VK_TAB, 0x000F0001));
    REQUIRE(PostMessageW(ok, WM_KEYDOWN, VK_ESCAPE, 0x00010001));
    PostQuitMessage(0);
    RunMessageLoop();
    CHECK(GetActiveWindow() == frame.GetHandle());
    CHECK(GetFocus() == frame.GetHandle());
    CHECK(dialogCommand == 0);

    DestroyWindow(frame.GetHandle());
    DestroyWindow(dialog);
    MSG message;
    PeekMessageW(&message, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE);
}
