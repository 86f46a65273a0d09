/*
 * Runs Button against real windows: a Frame takes a Button through AddChild, which brings the
 * native button into being, and the checks then query that window with plain Win32 calls. Presses
 * travel from the native button as WM_COMMAND to the frame and from there to the ButtonListener
 * set on the button. The tests that make a window end by destroying the frame, which takes its
 * buttons along, and then clear the quit message from the thread's queue.
 */
#include <windows.h>

#include <doctest/doctest.h>

#include <vector>

#include "framework/Button.h"
#include "framework/ButtonListener.h"
#include "framework/Frame.h"
#include "WindowTestSupport.h"

namespace {

// Keeps the presses in order of arrival, repeats included. The pointers are only compared and stay
// owned by the test.
class RecordingListener : public ButtonListener {
public:
    std::vector<Button*> pressed;
    void OnButtonPressed(Button* button) override { pressed.push_back(button); }
};

// A frame that records the notification codes of the WM_COMMAND messages it gets.
class NotifiedFrame : public Frame {
public:
    std::vector<WORD> notifications;
    LRESULT HandleMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) override {
        if (message == WM_COMMAND) {
            // For a control's WM_COMMAND the high word of wParam is the notification code. It is
            // noted before the frame handles the message, so presses still reach their listener.
            notifications.push_back(HIWORD(wParam));
        }
        return Frame::HandleMessage(window, message, wParam, lParam);
    }
};

// Takes a pending WM_QUIT from this thread's queue and returns at once if there is none. One left
// behind would end the next message loop run on the same thread.
void DrainQuit() {
    MSG message;
    PeekMessageW(&message, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE);
}

}  // namespace

TEST_CASE("Button: without a parent handle Create gives false and no window") {
    PrepareFramework();
    Button button;
    CHECK_FALSE(button.Create());
    CHECK(button.GetHandle() == nullptr);
    CHECK_FALSE(button.IsVisible());
}

TEST_CASE("Button: the defaults as the native button shows them") {
    PrepareFramework();
    Frame frame;
    Button button;
    CHECK(button.GetListener() == nullptr);
    // Create is not called here: the valid handle that follows comes from AddChild alone.
    REQUIRE(frame.AddChild(&button));
    HWND handle = button.GetHandle();
    REQUIRE(IsWindow(handle));

    wchar_t className[32] = {};
    GetClassNameW(handle, className, 32);
    CHECK(lstrcmpiW(className, L"Button") == 0);
    CHECK(WindowText(handle) == L"Button");
    RECT rect = RectInParent(handle);
    CHECK(rect.left == 0);
    CHECK(rect.top == 0);
    CHECK(rect.right - rect.left == 100);
    CHECK(rect.bottom - rect.top == 30);
    CHECK(reinterpret_cast<HGDIOBJ>(SendMessageW(handle, WM_GETFONT, 0, 0)) ==
          GetStockObject(DEFAULT_GUI_FONT));
    CHECK(HasBits(StyleOf(handle), 0x44014000 | WS_VISIBLE));
    // BS_PUSHBUTTON is 0, so no bit test can find it; the type field has to be masked out and
    // compared whole.
    CHECK((StyleOf(handle) & BS_TYPEMASK) == BS_PUSHBUTTON);
    // The system drops WS_EX_WINDOWEDGE from a child without a frame; the field keeps it.
    CHECK(button.GetExStyle() == WS_EX_WINDOWEDGE);
    CHECK(GetDlgCtrlID(handle) == 0);
    CHECK(IsWindowEnabled(handle));
    CHECK(GetParent(handle) == frame.GetHandle());

    // A font set afterwards reaches the native button at once.
    Font fixed(static_cast<HFONT>(GetStockObject(ANSI_FIXED_FONT)), false);
    button.SetFont(&fixed);
    CHECK(reinterpret_cast<HGDIOBJ>(SendMessageW(handle, WM_GETFONT, 0, 0)) ==
          GetStockObject(ANSI_FIXED_FONT));
    button.SetFont(nullptr);
    // A native button answers WM_GETFONT with 0 when it draws in the system font.
    CHECK(SendMessageW(handle, WM_GETFONT, 0, 0) == 0);

    // The window goes while frame and button are still alive, because its "Zel" property points at
    // the component object.
    DestroyWindow(frame.GetHandle());
    DrainQuit();
}

TEST_CASE("Button: the wrapped system button keeps its own behaviour") {
    PrepareFramework();
    Frame frame;
    Button button;
    REQUIRE(frame.AddChild(&button));
    HWND handle = button.GetHandle();
    CHECK(GetPropW(handle, L"Zel") == static_cast<Component*>(&button));
    // "ZelOldProc" holds the procedure that was in place before SharedWindowProc took over.
    // Storing it in a LONG and reading GWL_WNDPROC both presume a 32-bit build.
    LONG previous = ProcAddress(GetPropW(handle, L"ZelOldProc"));
    CHECK(previous != 0);
    CHECK(previous != ProcAddress(&Component::SharedWindowProc));
    CHECK(GetWindowLongW(handle, GWL_WNDPROC) == ProcAddress(&Component::SharedWindowProc));

    // Answers that only the system's button procedure gives.
    CHECK((SendMessageW(handle, WM_GETDLGCODE, 0, 0) & DLGC_BUTTON) != 0);
    SendMessageW(handle, BM_SETSTATE, TRUE, 0);
    CHECK((SendMessageW(handle, BM_GETSTATE, 0, 0) & BST_PUSHED) != 0);
    SendMessageW(handle, BM_SETSTATE, FALSE, 0);
    CHECK((SendMessageW(handle, BM_GETSTATE, 0, 0) & BST_PUSHED) == 0);

    DestroyWindow(frame.GetHandle());
    DrainQuit();
}

TEST_CASE("Button: hidden and disabled before Create") {
    PrepareFramework();
    Frame frame;
    Button hidden;
    hidden.SetVisible(false);
    Button disabled;
    disabled.SetEnabled(false);
    disabled.SetPosition(0, 40);
    REQUIRE(frame.AddChild(&hidden));
    REQUIRE(frame.AddChild(&disabled));
    // The style bit tells the button's own state, whereas IsWindowVisible would also depend on the
    // frame being shown.
    CHECK_FALSE(HasBits(StyleOf(hidden.GetHandle()), WS_VISIBLE));
    CHECK(HasBits(StyleOf(disabled.GetHandle()), WS_VISIBLE));
    CHECK_FALSE(IsWindowEnabled(disabled.GetHandle()));
    CHECK(IsWindowEnabled(hidden.GetHandle()));
    DestroyWindow(frame.GetHandle());
    DrainQuit();
}

TEST_CASE("Button: each button delivers its own pointer; presses without listener are dropped") {
    PrepareFramework();
    NotifiedFrame frame;
    frame.SetVisible(true);
    RecordingListener listener;
    Button first;
    Button second;
    second.SetPosition(0, 40);
    first.SetListener(&listener);
    second.SetListener(&listener);
    CHECK(first.GetListener() == &listener);
    REQUIRE(frame.AddChild(&first));
    REQUIRE(frame.AddChild(&second));

    // BM_CLICK is sent, not posted, so both presses are recorded without a message loop. Clicking
    // in reverse order of creation shows that the pointer follows the sender.
    SendMessageW(second.GetHandle(), BM_CLICK, 0, 0);
    SendMessageW(first.GetHandle(), BM_CLICK, 0, 0);
    REQUIRE(listener.pressed.size() == 2);
    CHECK(listener.pressed[0] == &second);
    CHECK(listener.pressed[1] == &first);

    // Focus changes make the buttons notify their parent, but reach no listener.
    listener.pressed.clear();
    frame.notifications.clear();
    // Buttons send these codes only with the BS_NOTIFY style. Moving from first to second yields
    // BN_KILLFOCUS from one and BN_SETFOCUS from the other, whichever window had the focus before.
    SetFocus(first.GetHandle());
    SetFocus(second.GetHandle());
    SetFocus(frame.GetHandle());
    bool setFocusSeen = false;
    bool killFocusSeen = false;
    for (WORD code : frame.notifications) {
        setFocusSeen = setFocusSeen || code == BN_SETFOCUS;
        killFocusSeen = killFocusSeen || code == BN_KILLFOCUS;
    }
    CHECK(setFocusSeen);
    CHECK(killFocusSeen);
    CHECK(listener.pressed.empty());

    first.SetListener(nullptr);
    CHECK(first.GetListener() == nullptr);
    SendMessageW(first.GetHandle(), BM_CLICK, 0, 0);
    // FirePress takes the direct way, without a window message, and must cope with a null listener
    // too.
    first.FirePress();
    CHECK(listener.pressed.empty());
    second.FirePress();
    REQUIRE(listener.pressed.size() == 1);
    CHECK(listener.pressed[0] == &second);

    DestroyWindow(frame.GetHandle());
    DrainQuit();
}
