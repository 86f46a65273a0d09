/*
 * Checks how a Component and its native window stay in step, from the stored fields before Create,
 * through setters acting on the live window, to the untying at WM_NCDESTROY and the release of the
 * window class. Two window properties carry the link: "Zel" leads from the window to its object
 * and "ZelOldProc" to the procedure that SharedWindowProc passes messages on to. Components that
 * register their own class are tested beside one that wraps a class registered by the test.
 * Windows are destroyed before their component leaves scope, since the property holds a bare
 * pointer to it.
 */
#include <windows.h>

#include <doctest/doctest.h>

#include "framework/Button.h"
#include "framework/Component.h"
#include "framework/Font.h"
#include "WindowTestSupport.h"

namespace {

WNDPROC SharedProc() {
    return &Component::SharedWindowProc;
}

// Skips the four characters of "Zel_" and reads the rest as a number, so "Zel_1002" gives 1002. It
// suits only components that keep their generated name.
int NameNumber(Component& component) {
    return String(component.WindowClassName().GetWideText() + 4).ToInt();
}

// Looks the class up under the module handle that the components register with; the details filled
// into info are dropped.
bool ClassExists(const String& name) {
    WNDCLASSEXW info = {};
    info.cbSize = sizeof(info);
    return GetClassInfoExW(PlatformUtil::Instance()->moduleHandle, name.GetWideText(), &info) != 0;
}

// Supplies its creation width through an overridden getter, ignoring the stored one.
class WideComponent : public RecordingComponent {
public:
    // Differs from the 300 stored by the test, so a window 333 wide proves that creation went
    // through the virtual getter.
    int GetWidth() override { return 333; }
};

// A component over a class of this test, which wraps it as Button wraps "BUTTON": the test's
// procedure stays reachable behind SharedWindowProc.
const wchar_t kForeignClass[] = L"KelvanFrameworkTestForeign";
// Lies in the range from WM_APP that is left to applications, so DefWindowProcW answers it with 0,
// while ForeignProc answers 1234.
const UINT kPing = WM_APP + 7;

// What ForeignProc finds at WM_NCDESTROY, kept at file scope because a window procedure has no
// object of its own. The handles start as 1, so a null read later can only come from the procedure
// having looked and found no property.
struct ForeignRecord {
    bool ncDestroySeen = false;
    HANDLE zelAtNcDestroy = reinterpret_cast<HANDLE>(1);
    HANDLE oldProcAtNcDestroy = reinterpret_cast<HANDLE>(1);
    LONG procAtNcDestroy = 0;
} foreignRecord;

LRESULT CALLBACK ForeignProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == kPing) {
        return 1234;
    }
    // This is the last message a window receives, so whatever is to be undone before the wrapped
    // procedure regains control must be undone by now.
    if (message == WM_NCDESTROY) {
        foreignRecord.ncDestroySeen = true;
        foreignRecord.zelAtNcDestroy = GetPropW(window, L"Zel");
        foreignRecord.oldProcAtNcDestroy = GetPropW(window, L"ZelOldProc");
        foreignRecord.procAtNcDestroy = GetWindowLongW(window, GWL_WNDPROC);
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

class ForeignComponent : public RecordingComponent {
public:
    ForeignComponent() {
        // Replaces the generated name, so that the window is created from the test's class.
        className = String(kForeignClass);
        SetStyle(WS_POPUP);
    }
    // Goes straight to window creation, since the test registers the class itself and the
    // component must not.
    bool Create() override { return CreateNativeWindow() != nullptr && GetHandle() != nullptr; }
};

// The result is not looked at: a repeated call fails because the class exists, and the first
// registration stays in use.
void RegisterForeignClass() {
    WNDCLASSEXW info = {};
    info.cbSize = sizeof(info);
    info.lpfnWndProc = ForeignProc;
    info.hInstance = GetModuleHandleW(nullptr);
    info.lpszClassName = kForeignClass;
    RegisterClassExW(&info);
}

}  // namespace

TEST_CASE("Component: defaults before creation") {
    PrepareFramework();
    Component component;
    CHECK(component.GetText().Empty());
    CHECK(component.GetX() == CW_USEDEFAULT);
    CHECK(component.GetY() == CW_USEDEFAULT);
    CHECK(component.GetWidth() == CW_USEDEFAULT);
    CHECK(component.GetHeight() == CW_USEDEFAULT);
    // Pins the default to the smallest int. It is written as a difference because 2147483648 does
    // not fit an int literal.
    CHECK(component.GetX() == -2147483647 - 1);
    CHECK(component.GetStyle() == 0);
    CHECK(component.GetExStyle() == 0);
    CHECK(component.GetParentHandle() == nullptr);
    CHECK(component.GetHandle() == nullptr);
    CHECK(component.GetFont() == Font::DefaultFont());
    CHECK(component.IsEnabled());
    CHECK_FALSE(component.IsVisible());
    CHECK(component.WindowClassName().Slice(0, 3).SameAs(String("Zel_")));

    // Hiding or disabling before creation changes only the fields.
    component.SetVisible(true);
    // IsVisible needs a window as well as the stored flag, while IsEnabled reports its flag even
    // without one.
    CHECK_FALSE(component.IsVisible());
    component.SetEnabled(false);
    CHECK_FALSE(component.IsEnabled());
}

TEST_CASE("Component: every construction takes the next class name, a Button's too") {
    PrepareFramework();
    Component first;
    Button button;
    Component third;
    // The button uses up a number in its base constructor although its class is "BUTTON": with
    // first at 1005, third gets 1007. Only the distance is checked, as earlier tests have already
    // taken names.
    CHECK(NameNumber(third) == NameNumber(first) + 2);
    CHECK(std::wstring(button.WindowClassName().GetWideText()) == L"BUTTON");
}

TEST_CASE("Component: properties set before Create reach the window through the getters") {
    PrepareFramework();
    WideComponent component;
    component.SetText(String("Before"));
    component.SetPosition(10, 20);
    component.SetSize(300, 150);
    component.SetStyle(WS_POPUP | WS_BORDER);
    component.SetExStyle(WS_EX_TOOLWINDOW);
    // Only the fields changed so far.
    CHECK(component.GetHandle() == nullptr);
    CHECK_FALSE(component.IsVisible());

    REQUIRE(component.Create());
    HWND window = component.GetHandle();
    REQUIRE(IsWindow(window));

    // The recorded creation data shows what was passed to the system, and the queries after it
    // show what the window made of it.
    CHECK(component.windowAtCreate == window);
    CHECK(component.createdName == L"Before");
    CHECK(component.createdClass == component.WindowClassName().GetWideText());
    CHECK(component.created.x == 10);
    CHECK(component.created.y == 20);
    CHECK(component.created.cx == 333);
    CHECK(component.created.cy == 150);
    CHECK(component.created.hwndParent == nullptr);

    CHECK(WindowText(window) == L"Before");
    RECT rect = RectInParent(window);
    CHECK(rect.left == 10);
    CHECK(rect.top == 20);
    CHECK(rect.right - rect.left == 333);
    CHECK(rect.bottom - rect.top == 150);
    // WS_VISIBLE was not part of the style set above; creation adds it from the visible flag,
    // which is on by default.
    CHECK(HasBits(StyleOf(window), WS_POPUP | WS_BORDER | WS_VISIBLE));
    CHECK(HasBits(ExStyleOf(window), WS_EX_TOOLWINDOW));
    CHECK(IsWindowEnabled(window));
    CHECK(component.IsVisible());

    // The window is tied to its object and runs through the shared procedure.
    CHECK(GetPropW(window, L"Zel") == static_cast<Component*>(&component));
    // A class the component registers has SharedWindowProc as its own procedure, so the saved one
    // is the same. Passing messages on to it would recurse without end, which is why such windows
    // must end in DefWindowProcW.
    CHECK(ProcAddress(GetPropW(window, L"ZelOldProc")) == ProcAddress(SharedProc()));
    CHECK(GetWindowLongW(window, GWL_WNDPROC) == ProcAddress(SharedProc()));
    WNDCLASSEXW info = {};
    info.cbSize = sizeof(info);
    REQUIRE(GetClassInfoExW(PlatformUtil::Instance()->moduleHandle,
                            component.WindowClassName().GetWideText(), &info));
    CHECK(info.style == 0);
    CHECK(info.hbrBackground == GetSysColorBrush(COLOR_BTNFACE));
    CHECK(info.hCursor == LoadCursorW(nullptr, IDC_ARROW));

    DestroyWindow(window);
}

TEST_CASE("Component: hidden and disabled before Create") {
    PrepareFramework();
    Component component;
    component.SetStyle(WS_POPUP);
    component.SetVisible(false);
    component.SetEnabled(false);
    REQUIRE(component.Create());
    HWND window = component.GetHandle();
    CHECK_FALSE(IsWindowVisible(window));
    CHECK_FALSE(IsWindowEnabled(window));
    // The stored flag, not what the window shows.
    component.SetVisible(true);
    // Hides the window behind the component's back, so flag and window now differ.
    ShowWindow(window, SW_HIDE);
    CHECK(component.IsVisible());
    DestroyWindow(window);
}

TEST_CASE("Component: setters after Create act on the window at once") {
    PrepareFramework();
    Component parent;
    parent.SetStyle(WS_POPUP);
    parent.SetPosition(0, 0);
    parent.SetSize(500, 400);
    REQUIRE(parent.Create());

    Component component;
    component.SetStyle(WS_POPUP);
    component.SetPosition(30, 40);
    component.SetSize(200, 100);
    component.SetText(String("First"));
    REQUIRE(component.Create());
    HWND window = component.GetHandle();

    component.SetText(String(L"Second"));
    CHECK(WindowText(window) == L"Second");
    CHECK(std::wstring(component.GetText().GetWideText()) == L"Second");

    component.SetText(String());
    CHECK(GetWindowTextLengthW(window) == 0);
    CHECK(component.GetText().Empty());

    // Size and position are set apart, and each setter must leave the other pair alone: the corner
    // stays at 30, 40 here, and the size stays 250 by 120 after the move below.
    component.SetSize(250, 120);
    RECT rect = RectInParent(window);
    CHECK(rect.left == 30);
    CHECK(rect.top == 40);
    CHECK(rect.right - rect.left == 250);
    CHECK(rect.bottom - rect.top == 120);

    component.SetPosition(50, 60);
    rect = RectInParent(window);
    CHECK(rect.left == 50);
    CHECK(rect.top == 60);
    CHECK(rect.right - rect.left == 250);
    CHECK(rect.bottom - rect.top == 120);

    component.SetStyle(WS_POPUP | WS_VISIBLE | WS_DLGFRAME);
    CHECK(HasBits(StyleOf(window), WS_DLGFRAME));
    component.SetExStyle(WS_EX_TOOLWINDOW);
    CHECK(HasBits(ExStyleOf(window), WS_EX_TOOLWINDOW));

    component.SetVisible(false);
    CHECK_FALSE(IsWindowVisible(window));
    component.SetVisible(true);
    CHECK(IsWindowVisible(window));

    component.SetEnabled(false);
    CHECK_FALSE(IsWindowEnabled(window));
    component.SetEnabled(true);
    CHECK(IsWindowEnabled(window));

    HFONT fontHandle = static_cast<HFONT>(GetStockObject(SYSTEM_FIXED_FONT));
    Font fixed(fontHandle, false);
    component.SetFont(&fixed);
    // The getter returns the very pointer that was set, not a copy.
    CHECK(component.GetFont() == &fixed);

    Cursor cross(LoadCursorW(nullptr, IDC_CROSS));
    component.AssignCursor(&cross);
    // The cursor belongs to the window class, not to the window. As each component has a class
    // name of its own, the change reaches no other component.
    CHECK(reinterpret_cast<HCURSOR>(GetClassLongW(window, GCL_HCURSOR)) ==
          LoadCursorW(nullptr, IDC_CROSS));

    // Depends on the window being enabled again above, since a disabled window cannot take the
    // focus.
    component.Focus();
    CHECK(GetFocus() == window);

    // The child style comes before the parent: Windows expects it before SetParent, and GetParent
    // would report the owner for a popup.
    component.SetStyle(WS_CHILD | WS_VISIBLE);
    component.SetParentHandle(parent.GetHandle());
    CHECK(GetParent(window) == parent.GetHandle());
    CHECK(component.GetParentHandle() == parent.GetHandle());

    // Moving and resizing bring the window to the top of its siblings.
    Component sibling;
    sibling.SetStyle(WS_CHILD | WS_VISIBLE);
    sibling.SetParentHandle(parent.GetHandle());
    sibling.SetPosition(0, 0);
    sibling.SetSize(10, 10);
    REQUIRE(sibling.Create());
    sibling.BringToFront();
    // GW_CHILD gives the topmost child. The sibling starts on top, resizing the component puts
    // that first, and moving the sibling turns the order round again.
    CHECK(GetWindow(parent.GetHandle(), GW_CHILD) == sibling.GetHandle());
    component.SetSize(90, 90);
    CHECK(GetWindow(parent.GetHandle(), GW_CHILD) == window);
    sibling.SetPosition(5, 5);
    CHECK(GetWindow(parent.GetHandle(), GW_CHILD) == sibling.GetHandle());

    DestroyWindow(parent.GetHandle());
    CHECK_FALSE(IsWindow(window));
}

TEST_CASE("Component: a cursor assigned before Create becomes the class cursor") {
    PrepareFramework();
    Component component;
    component.SetStyle(WS_POPUP);
    Cursor wait(LoadCursorW(nullptr, IDC_WAIT));
    // No window or class exists yet, so the cursor has to be kept until Create registers the
    // class.
    component.AssignCursor(&wait);
    REQUIRE(component.Create());
    CHECK(reinterpret_cast<HCURSOR>(GetClassLongW(component.GetHandle(), GCL_HCURSOR)) ==
          LoadCursorW(nullptr, IDC_WAIT));
    DestroyWindow(component.GetHandle());
}

TEST_CASE("Component: a second Create fails at registration") {
    PrepareFramework();
    Component component;
    component.SetStyle(WS_POPUP);
    REQUIRE(component.Create());
    HWND first = component.GetHandle();
    // The class name is already taken by the first call, so registration fails. The failure must
    // leave the first window's handle and the class as they were.
    CHECK_FALSE(component.Create());
    CHECK(component.GetHandle() == first);
    CHECK(ClassExists(component.WindowClassName()));
    DestroyWindow(first);
}

TEST_CASE("Component: the handle is attached before the creation messages are handled") {
    PrepareFramework();
    RecordingComponent component;
    component.SetStyle(WS_POPUP);
    REQUIRE(component.Create());
    // WM_NCCREATE and WM_CREATE arrive before CreateWindowExW returns, so the handle cannot come
    // from its return value; it has to be attached during creation.
    CHECK(component.handleAtNcCreate == component.GetHandle());
    CHECK(component.handleAtCreate == component.GetHandle());
    CHECK(component.Saw(WM_NCCREATE));
    DestroyWindow(component.GetHandle());
}

TEST_CASE("Component: WM_NCDESTROY unties the window and is not seen by HandleMessage") {
    PrepareFramework();
    SUBCASE("own class: the shared procedure ends in DefWindowProcW") {
        RecordingComponent component;
        component.SetStyle(WS_POPUP);
        REQUIRE(component.Create());
        HWND window = component.GetHandle();
        // Default handling of an unknown message must not loop back into the shared procedure.
        CHECK(SendMessageW(window, kPing, 0, 0) == 0);
        DestroyWindow(window);
        CHECK_FALSE(IsWindow(window));
        CHECK(component.Saw(WM_DESTROY));
        CHECK_FALSE(component.Saw(WM_NCDESTROY));
        // The handle field keeps its old value after destruction, so a handle that is not null
        // does not prove that the window exists.
        CHECK(component.GetHandle() == window);
    }
    SUBCASE("wrapped class: its own procedure gets the messages and is put back") {
        RegisterForeignClass();
        // Clears what an earlier run may have recorded, which could otherwise satisfy the checks.
        foreignRecord = ForeignRecord();
        ForeignComponent component;
        REQUIRE(component.Create());
        HWND window = component.GetHandle();
        CHECK(ProcAddress(GetPropW(window, L"ZelOldProc")) == ProcAddress(ForeignProc));
        // The message passes through both: HandleMessage sees it first, and the answer 1234 comes
        // back from the wrapped procedure.
        CHECK(SendMessageW(window, kPing, 0, 0) == 1234);
        CHECK(component.Saw(kPing));
        DestroyWindow(window);
        CHECK(foreignRecord.ncDestroySeen);
        // Both properties are gone and the original procedure is back in place before WM_NCDESTROY
        // is passed on to it.
        CHECK(foreignRecord.zelAtNcDestroy == nullptr);
        CHECK(foreignRecord.oldProcAtNcDestroy == nullptr);
        CHECK(foreignRecord.procAtNcDestroy == ProcAddress(ForeignProc));
        CHECK(component.Saw(WM_DESTROY));
        CHECK_FALSE(component.Saw(WM_NCDESTROY));
    }
}

TEST_CASE("Component: a message for a window without \"Zel\" goes to DefWindowProcW") {
    PrepareFramework();
    // A window of a framework class made without the hook carries no "Zel" property.
    Component component;
    component.SetStyle(WS_POPUP);
    REQUIRE(component.Create());
    // Borrows the component's registered class, so SharedWindowProc receives the messages but
    // finds no object. The title "bare" arrives only if default handling also covers the creation
    // messages.
    HWND bare = CreateWindowExW(0, component.WindowClassName().GetWideText(), L"bare", WS_POPUP,
                                0, 0, 50, 50, nullptr, nullptr, GetModuleHandleW(nullptr),
                                nullptr);
    REQUIRE(bare != nullptr);
    CHECK(GetPropW(bare, L"Zel") == nullptr);
    CHECK(WindowText(bare) == L"bare");
    CHECK(component.GetHandle() != bare);
    // Must go before the component's destructor runs, because Windows refuses to unregister a
    // class that still has a window.
    DestroyWindow(bare);
    DestroyWindow(component.GetHandle());
}

TEST_CASE("Component: the destructor unregisters the class only when it registered it") {
    PrepareFramework();
    String registeredName;
    {
        Component component;
        component.SetStyle(WS_POPUP);
        REQUIRE(component.Create());
        // Copies the name out, as the component is gone when the class is looked up after the
        // block.
        registeredName = component.WindowClassName();
        CHECK(ClassExists(registeredName));
        DestroyWindow(component.GetHandle());
    }
    CHECK_FALSE(ClassExists(registeredName));

    // A component that never registered leaves a class of its name alone.
    String unusedName;
    // Made with new so that the destructor can run at a chosen point, after the test has
    // registered a class under the same name.
    Component* idle = new Component();
    unusedName = idle->WindowClassName();
    WNDCLASSEXW info = {};
    info.cbSize = sizeof(info);
    info.lpfnWndProc = DefWindowProcW;
    info.hInstance = PlatformUtil::Instance()->moduleHandle;
    info.lpszClassName = unusedName.GetWideText();
    REQUIRE(RegisterClassExW(&info) != 0);
    delete idle;
    CHECK(ClassExists(unusedName));
    // The test registered this class itself, so it also has to remove it.
    UnregisterClassW(unusedName.GetWideText(), PlatformUtil::Instance()->moduleHandle);
}
