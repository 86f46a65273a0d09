/*
 * Tests how framework windows are created, placed and destroyed, and where a window sends the
 * messages it receives. The Counting classes and DefaultHandling write into one shared record; a
 * case clears it, sends a message and compares the counts, so a message that arrives twice,
 * nowhere or in the wrong place is noticed. watchedMessage selects which message counts as default
 * handling. Each case that destroys a framework window also takes the quit message it posts off
 * the queue through QuitPosted, so that a later case does not find it.
 */
#include <windows.h>

#include <commctrl.h>
#include <doctest/doctest.h>

#include "framework/Button.h"
#include "framework/ComboBox.h"
#include "framework/Frame.h"
#include "framework/Icon.h"
#include "framework/ListBox.h"
#include "framework/MenuItem.h"
#include "framework/PlatformUtil.h"
#include "framework/Timer.h"
#include "framework/TrackBar.h"
#include "framework/Window.h"
#include "WindowTestSupport.h"

namespace {

// What a framework window and a frame are created with.
const DWORD kWindowExStyle = WS_EX_APPWINDOW | WS_EX_CONTROLPARENT | WS_EX_ACCEPTFILES;
const DWORD kFrameStyle = WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;

// Counts of every place a routed message can end up.
struct Arrivals {
    // Each arrival adds one, so a double delivery shows up as 2. Assigning Arrivals() sets all the
    // fields back to 0.
    int buttonPresses = 0;
    int selectionChanges = 0;
    int selectionAccepts = 0;
    int sliderMoves = 0;
    int menuSelects = 0;
    int timerTicks = 0;
    int defaults = 0;
} arrivals;

// DefaultHandling counts only this message, because handling one message can send others through
// the same procedure.
UINT watchedMessage = 0;

// Stands in for the window's previous procedure, which Component's default handling calls, so
// that a message falling to the default handling is seen here.
LRESULT CALLBACK DefaultHandling(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == watchedMessage) {
        ++arrivals.defaults;
    }
    // Passed on whether counted or not, since the window still needs the system's handling to
    // work.
    return DefWindowProcW(window, message, wParam, lParam);
}

// Button presses are observed through a listener set on a plain Button; the other controls are
// observed by overriding their own notification method.
class CountingListener : public ButtonListener {
public:
    void OnButtonPressed(Button*) override { ++arrivals.buttonPresses; }
};

class CountingListBox : public ListBox {
public:
    CountingListBox() { SetStyle(WS_CHILD); }
    void OnSelectionChange() override { ++arrivals.selectionChanges; }
};

class CountingComboBox : public ComboBox {
public:
    CountingComboBox() { SetStyle(WS_CHILD); }
    void OnSelectionAccept() override { ++arrivals.selectionAccepts; }
};

class CountingTrackBar : public TrackBar {
public:
    CountingTrackBar() { SetStyle(WS_CHILD); }
    void OnSliderMove() override { ++arrivals.sliderMoves; }
};

class CountingMenuItem : public MenuItem {
public:
    void OnMenuSelect() override { ++arrivals.menuSelects; }
};

class CountingTimer : public Timer {
public:
    void OnTimerTick() override { ++arrivals.timerTicks; }
};

// Registered once for the whole program: identifiers 30001 and 1001.
CountingMenuItem menuItem;
// The registries hold pointers to these objects, not copies, so they are declared at namespace
// scope and outlive the test cases.
CountingTimer timer;

// Later calls do nothing, because adding the objects again would give them further positions.
// AddItem must return 0, since identifiers 30001 and 1001 refer to position 0. So no other test
// may leave an item in the shared registries before this runs.
void RegisterMenuItemAndTimer() {
    static bool registered = false;
    if (!registered) {
        REQUIRE(PlatformUtil::Instance()->menuItems->AddItem(&menuItem) == 0);
        REQUIRE(PlatformUtil::Instance()->timers->AddItem(&timer) == 0);
        registered = true;
    }
}

// Where a message is expected to end up. ToDefault means the window's previous procedure, here
// DefaultHandling.
enum Target { ToButton, ToListBox, ToComboBox, ToTrackBar, ToMenu, ToTimer, ToDefault };
// Which control's handle is sent in lParam. NoControl sends 0, as menus, timers and the window's
// own scroll bars do.
enum Source { NoControl, FromButton, FromListBox, FromComboBox, FromTrackBar, FromForeign };

// Takes a waiting quit message off the queue and stores its exit code. Without one it returns
// false and leaves code as it was. Cases that check the code start it at 99, so a 0 must have come
// from the message.
bool QuitPosted(WPARAM* code) {
    MSG message;
    if (PeekMessageW(&message, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE)) {
        *code = message.wParam;
        return true;
    }
    return false;
}

}  // namespace

TEST_CASE("Window: defaults, and no native window until Create") {
    PrepareFramework();
    Window window;
    CHECK(std::wstring(window.GetText().GetWideText()) == L"ZelWindow");
    CHECK(window.GetWidth() == 400);
    CHECK(window.GetHeight() == 200);
    // This is the lowest int, written as a subtraction because 2147483648 does not fit in an int.
    // It equals CW_USEDEFAULT, which lets the system choose the position.
    CHECK(window.GetX() == -2147483647 - 1);
    CHECK(window.GetY() == -2147483647 - 1);
    CHECK_FALSE(window.IsVisible());
    CHECK(window.GetStyle() == WS_POPUP);
    CHECK(window.GetExStyle() == kWindowExStyle);
    CHECK(window.GetHandle() == nullptr);

    REQUIRE(window.Create());
    HWND handle = window.GetHandle();
    WNDCLASSEXW info = {};
    info.cbSize = sizeof(info);
    // A window class is found by its name together with the module that registered it, so the
    // lookup uses the handle held by PlatformUtil.
    REQUIRE(GetClassInfoExW(PlatformUtil::Instance()->moduleHandle,
                            window.WindowClassName().GetWideText(), &info));
    CHECK(info.style == 0x0023);
    CHECK(WindowText(handle) == L"ZelWindow");
    // Only the expected bits are compared, because the system adds style bits of its own to a
    // created window.
    CHECK(HasBits(StyleOf(handle), WS_POPUP));
    CHECK_FALSE(IsWindowVisible(handle));
    CHECK(HasBits(ExStyleOf(handle), kWindowExStyle));

    // Destroying any framework top-level window posts the quit message with code 0.
    DestroyWindow(handle);
    WPARAM code = 99;
    CHECK(QuitPosted(&code));
    CHECK(code == 0);
}

TEST_CASE("Frame: created hidden by its constructor") {
    PrepareFramework();
    Frame frame;
    // Unlike a Window, a Frame has its native window as soon as the constructor returns, so there
    // is no call to Create.
    HWND handle = frame.GetHandle();
    REQUIRE(IsWindow(handle));
    CHECK(WindowText(handle) == L"Zel Frame");
    CHECK(frame.GetStyle() == kFrameStyle);
    CHECK(HasBits(StyleOf(handle), kFrameStyle));
    CHECK_FALSE(HasBits(StyleOf(handle), WS_VISIBLE));
    CHECK(HasBits(ExStyleOf(handle), kWindowExStyle));
    CHECK_FALSE(frame.IsVisible());
    RECT rect = {};
    GetWindowRect(handle, &rect);
    CHECK(rect.right - rect.left == 400);
    CHECK(rect.bottom - rect.top == 200);
    CHECK(GetParent(handle) == nullptr);
    WNDCLASSEXW info = {};
    info.cbSize = sizeof(info);
    REQUIRE(GetClassInfoExW(PlatformUtil::Instance()->moduleHandle,
                            frame.WindowClassName().GetWideText(), &info));
    CHECK(info.style == 0x0023);
    // The property holds the address of the Component part. The cast makes the comparison correct
    // even if that address differs from the one of the Frame.
    CHECK(GetPropW(handle, L"Zel") == static_cast<Component*>(&frame));

    frame.SetVisible(true);
    CHECK(IsWindowVisible(handle));
    CHECK(frame.IsVisible());
    DestroyWindow(handle);
    WPARAM code = 99;
    CHECK(QuitPosted(&code));
    CHECK(code == 0);
}

TEST_CASE("Window: SetIcon sets the class icon") {
    PrepareFramework();
    Frame frame;
    Icon icon;
    icon.LoadFromResource(101);
    REQUIRE(icon.GetIconHandle() != nullptr);
    frame.SetIcon(&icon);
    CHECK(reinterpret_cast<HICON>(GetClassLongW(frame.GetHandle(), GCL_HICON)) ==
          icon.GetIconHandle());
    // Null takes the icon out of the window class, so the class no longer refers to it when the
    // Icon object goes out of scope.
    frame.SetIcon(nullptr);
    CHECK(GetClassLongW(frame.GetHandle(), GCL_HICON) == 0);
    DestroyWindow(frame.GetHandle());
    WPARAM code = 0;
    QuitPosted(&code);
}

TEST_CASE("Window: CenterOnScreen") {
    PrepareFramework();
    // The expected positions are worked out for a screen of 1024 by 768, so the case stops on any
    // other size.
    REQUIRE(GetSystemMetrics(SM_CXSCREEN) == 1024);
    REQUIRE(GetSystemMetrics(SM_CYSCREEN) == 768);
    struct CentreCase {
        int width, height;
        int x, y;
    };
    // Each coordinate is half of the screen size less the window size: (1024 - 150) / 2 = 437, and
    // (768 - 135) / 2 = 316.5, cut to 316. A window larger than the screen gets a negative
    // position: (1024 - 1100) / 2 = -38.
    const CentreCase cases[] = {
        {150, 135, 437, 316},
        {400, 200, 312, 284},
        {1100, 900, -38, -66},
        {1025, 769, 0, 0},  // (-1) / 2 truncates toward zero
        {1027, 771, -1, -1},
    };
    Frame frame;
    for (const CentreCase& c : cases) {
        CAPTURE(c.width);
        CAPTURE(c.height);
        // The size comes first because CenterOnScreen works from the current width and height.
        frame.SetSize(c.width, c.height);
        frame.CenterOnScreen();
        CHECK(frame.GetX() == c.x);
        CHECK(frame.GetY() == c.y);
        // Reads the native position as well, so the fields and the real window are shown to agree.
        RECT rect = {};
        GetWindowRect(frame.GetHandle(), &rect);
        CHECK(rect.left == c.x);
        CHECK(rect.top == c.y);
    }
    // Without a native window only the fields move.
    Window uncreated;
    uncreated.SetSize(150, 135);
    uncreated.CenterOnScreen();
    CHECK(uncreated.GetX() == 437);
    CHECK(uncreated.GetY() == 316);
    DestroyWindow(frame.GetHandle());
    WPARAM code = 0;
    QuitPosted(&code);
}

TEST_CASE("Window: AddChild refuses null and an uncreated window") {
    PrepareFramework();
    Frame frame;
    CHECK_FALSE(frame.AddChild(nullptr));

    Window uncreated;
    Button button;
    // A refused child is left as it was, with no parent handle and no native window, so the same
    // button can still be added to the frame below.
    CHECK_FALSE(uncreated.AddChild(&button));
    CHECK(button.GetParentHandle() == nullptr);
    CHECK(button.GetHandle() == nullptr);

    // A successful AddChild records the parent's handle and leaves the button with a native window
    // that is a child of the frame.
    CHECK(frame.AddChild(&button));
    CHECK(button.GetParentHandle() == frame.GetHandle());
    CHECK(GetParent(button.GetHandle()) == frame.GetHandle());
    DestroyWindow(frame.GetHandle());
    WPARAM code = 0;
    QuitPosted(&code);
}

TEST_CASE("Window: the routing table") {
    PrepareFramework();
    // Must come before the messages are sent; without the registered objects, identifiers 30001
    // and 1001 would fall to the default handling.
    RegisterMenuItemAndTimer();
    Frame frame;
    HWND window = frame.GetHandle();
    REQUIRE(window != nullptr);
    // Puts DefaultHandling in place of the frame's previous procedure. The child controls keep
    // their own, so only messages falling through the frame are counted.
    SetPropW(window, L"ZelOldProc", reinterpret_cast<HANDLE>(DefaultHandling));

    CountingListener listener;
    Button button;
    button.SetListener(&listener);
    CountingListBox listBox;
    CountingComboBox comboBox;
    CountingTrackBar trackBar;
    REQUIRE(frame.AddChild(&button));
    REQUIRE(frame.AddChild(&listBox));
    REQUIRE(frame.AddChild(&comboBox));
    REQUIRE(frame.AddChild(&trackBar));
    // A system control with no framework object behind it, to show that its code 0 is not taken
    // for the click of a Button.
    HWND foreign = CreateWindowExW(0, L"STATIC", L"", WS_CHILD, 0, 0, 10, 10, window, nullptr,
                                   GetModuleHandleW(nullptr), nullptr);
    REQUIRE(foreign != nullptr);

    struct RouteCase {
        const char* name;
        UINT message;
        WPARAM wParam;
        Source source;
        Target target;
    };
    // The high word of wParam holds the notification code, and the same code means different
    // things for different senders. Code 0 is BN_CLICKED as well as a menu choice, and code 1 is
    // LBN_SELCHANGE, CBN_SELCHANGE and the mark of an accelerator. The route therefore depends on
    // the kind of control as well as on the code, and a code from the wrong kind of control falls
    // to the default handling.
    const RouteCase cases[] = {
        {"click of a Button", WM_COMMAND, MAKEWPARAM(0, BN_CLICKED), FromButton, ToButton},
        {"code 0 from a ListBox", WM_COMMAND, MAKEWPARAM(0, 0), FromListBox, ToDefault},
        {"code 0 from a foreign control", WM_COMMAND, MAKEWPARAM(0, 0), FromForeign, ToDefault},
        {"BN_SETFOCUS", WM_COMMAND, MAKEWPARAM(0, BN_SETFOCUS), FromButton, ToDefault},
        {"BN_KILLFOCUS", WM_COMMAND, MAKEWPARAM(0, BN_KILLFOCUS), FromButton, ToDefault},
        {"menu 30001", WM_COMMAND, MAKEWPARAM(30001, 0), NoControl, ToMenu},
        {"menu 30000", WM_COMMAND, MAKEWPARAM(30000, 0), NoControl, ToDefault},
        {"menu 30002", WM_COMMAND, MAKEWPARAM(30002, 0), NoControl, ToDefault},
        {"accelerator 30001", WM_COMMAND, MAKEWPARAM(30001, 1), NoControl, ToDefault},
        {"LBN_SELCHANGE", WM_COMMAND, MAKEWPARAM(0, LBN_SELCHANGE), FromListBox, ToListBox},
        {"CBN_SELCHANGE", WM_COMMAND, MAKEWPARAM(0, CBN_SELCHANGE), FromComboBox, ToDefault},
        {"CBN_SELENDOK", WM_COMMAND, MAKEWPARAM(0, CBN_SELENDOK), FromComboBox, ToComboBox},
        {"CBN_SELENDOK from a ListBox", WM_COMMAND, MAKEWPARAM(0, CBN_SELENDOK), FromListBox,
         ToDefault},
        {"LBN_SELCHANGE from a Button", WM_COMMAND, MAKEWPARAM(0, LBN_SELCHANGE), FromButton,
         ToDefault},
        {"timer 1001", WM_TIMER, 1001, NoControl, ToTimer},
        {"timer 1000", WM_TIMER, 1000, NoControl, ToDefault},
        {"timer 1002", WM_TIMER, 1002, NoControl, ToDefault},
        {"timer 1001 + 65536", WM_TIMER, 1001 + 65536, NoControl, ToDefault},
        {"files dropped", WM_DROPFILES, 0, NoControl, ToDefault},
        {"own scroll bar", WM_HSCROLL, TB_THUMBTRACK, NoControl, ToDefault},
        {"own vertical scroll bar", WM_VSCROLL, TB_LINEUP, NoControl, ToDefault},
        {"scroll from a Button", WM_HSCROLL, TB_THUMBTRACK, FromButton, ToDefault},
    };

    // A timer identifier is the whole wParam: 1001 + 65536 = 66537 has 1001 in its low word and
    // must still miss the timer.
    for (const RouteCase& c : cases) {
        CAPTURE(c.name);
        HWND control = nullptr;
        switch (c.source) {
        case FromButton: control = button.GetHandle(); break;
        case FromListBox: control = listBox.GetHandle(); break;
        case FromComboBox: control = comboBox.GetHandle(); break;
        case FromTrackBar: control = trackBar.GetHandle(); break;
        case FromForeign: control = foreign; break;
        case NoControl: break;
        }
        arrivals = Arrivals();
        watchedMessage = c.message;
        LRESULT result = SendMessageW(window, c.message, c.wParam, reinterpret_cast<LPARAM>(control));
        // All the counts are compared, not just the expected one, so a message that also reached a
        // second place fails the case.
        CHECK(arrivals.buttonPresses == (c.target == ToButton ? 1 : 0));
        CHECK(arrivals.selectionChanges == (c.target == ToListBox ? 1 : 0));
        CHECK(arrivals.selectionAccepts == (c.target == ToComboBox ? 1 : 0));
        CHECK(arrivals.sliderMoves == (c.target == ToTrackBar ? 1 : 0));
        CHECK(arrivals.menuSelects == (c.target == ToMenu ? 1 : 0));
        CHECK(arrivals.timerTicks == (c.target == ToTimer ? 1 : 0));
        CHECK(arrivals.defaults == (c.target == ToDefault ? 1 : 0));
        if (c.target != ToDefault) {
            // A message the framework routes returns 0. For the others the result is whatever the
            // system's procedure gives, so it is not compared.
            CHECK(result == 0);
        }
    }

    // Every scroll code, horizontal and vertical, from the track bar.
    for (UINT message : {UINT(WM_HSCROLL), UINT(WM_VSCROLL)}) {
        for (WORD code = 0; code <= 9; ++code) {
            CAPTURE(message);
            CAPTURE(code);
            // The TB_ codes run from 0 to 8. TB_THUMBPOSITION is 4 and TB_ENDTRACK is 8, and 9 is
            // not a track bar code, so 0 to 3 and 5 to 7 must move the slider.
            bool moves = code != TB_THUMBPOSITION && code != TB_ENDTRACK && code != 9;
            arrivals = Arrivals();
            watchedMessage = message;
            // The 17 fills the high word, where a scroll message carries the position. Reading the
            // whole wParam as the code would therefore match nothing.
            SendMessageW(window, message, MAKEWPARAM(code, 17),
                         reinterpret_cast<LPARAM>(trackBar.GetHandle()));
            CHECK(arrivals.sliderMoves == (moves ? 1 : 0));
            CHECK(arrivals.defaults == (moves ? 0 : 1));
        }
    }

    // A real timer tick reaches its Timer.
    arrivals = Arrivals();
    REQUIRE(SetTimer(window, 1001, 10, nullptr) != 0);
    // Ticks arrive only while messages are taken from the queue, so the loop below dispatches
    // until the first one comes. The limit of 3000 milliseconds keeps a missing tick from hanging
    // the test.
    DWORD until = GetTickCount() + 3000;
    MSG message;
    while (arrivals.timerTicks == 0 && GetTickCount() < until) {
        if (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            DispatchMessageW(&message);
        } else {
            Sleep(1);
        }
    }
    KillTimer(window, 1001);
    CHECK(arrivals.timerTicks >= 1);

    // A real click of the system button reaches the listener.
    arrivals = Arrivals();
    frame.SetVisible(true);
    button.SetVisible(true);
    // BM_CLICK makes the native button behave as if clicked and notify its parent, so this covers
    // the whole way from the system control through the frame to the listener.
    SendMessageW(button.GetHandle(), BM_CLICK, 0, 0);
    CHECK(arrivals.buttonPresses == 1);

    // The child windows go with the frame, while the objects that handle their last messages, and
    // the listener, still exist.
    DestroyWindow(window);
    WPARAM code = 0;
    QuitPosted(&code);
}

TEST_CASE("Window: WM_CLOSE destroys the window and posts quit with code 0") {
    PrepareFramework();
    Frame frame;
    HWND window = frame.GetHandle();
    SetPropW(window, L"ZelOldProc", reinterpret_cast<HANDLE>(DefaultHandling));
    arrivals = Arrivals();
    watchedMessage = WM_CLOSE;
    // SendMessageW returns only after the message has been handled, so the window must already be
    // gone on the next line. DefWindowProcW would also destroy a window on WM_CLOSE; the default
    // count of 0 shows that the framework did it.
    CHECK(SendMessageW(window, WM_CLOSE, 0, 0) == 0);
    CHECK_FALSE(IsWindow(window));
    CHECK(arrivals.defaults == 0);
    WPARAM code = 99;
    CHECK(QuitPosted(&code));
    CHECK(code == 0);
}

TEST_CASE("Window: WM_DESTROY reaches OnDestroy, never the default handling") {
    PrepareFramework();
    Frame frame;
    HWND window = frame.GetHandle();
    SetPropW(window, L"ZelOldProc", reinterpret_cast<HANDLE>(DefaultHandling));
    arrivals = Arrivals();
    watchedMessage = WM_DESTROY;
    DestroyWindow(window);
    // The count shows only that the default handling was left out; the quit message checked below
    // shows that the window did react to its destruction.
    CHECK(arrivals.defaults == 0);
    WPARAM code = 99;
    CHECK(QuitPosted(&code));
    CHECK(code == 0);
}
