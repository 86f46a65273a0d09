/*
 * Turns the messages Windows sends to a top-level window into calls on framework objects.
 * HandleMessage finds a child's object through a property on its native window, and menu items and
 * timers by identifier through PlatformUtil; what no object takes goes on to
 * Component::HandleMessage. By default closing takes two messages: OnClose destroys the window,
 * which brings WM_DESTROY, and OnDestroy then posts the quit message.
 */
#include "Window.h"

#include <commctrl.h>

#include "Button.h"
#include "ComboBox.h"
#include "ListBox.h"
#include "PlatformUtil.h"
#include "TrackBar.h"

namespace {

// The object that the framework tied to a window, or null for a window of another origin.
Object* ObjectOfWindow(HWND window) {
    // A property holds an untyped pointer, so it has to be read back as the type it was stored as;
    // the step up to Object comes after that.
    Component* component = static_cast<Component*>(GetPropW(window, L"Zel"));
    return component;
}

bool IsSliderMove(WORD code) {
    switch (code) {
    case TB_LINEUP:
    case TB_LINEDOWN:
    case TB_PAGEUP:
    case TB_PAGEDOWN:
    case TB_THUMBTRACK:
    case TB_TOP:
    case TB_BOTTOM:
        return true;
    default:
        // TB_THUMBPOSITION and TB_ENDTRACK close a move that was already reported.
        return false;
    }
}

}  // namespace

Window::Window() {
    SetText(String("ZelWindow"));
    SetSize(400, 200);
    SetVisible(false);
    SetStyle(WS_POPUP);
    SetExStyle(WS_EX_APPWINDOW | WS_EX_CONTROLPARENT | WS_EX_ACCEPTFILES);
    windowClass.style = CS_OWNDC | CS_HREDRAW | CS_VREDRAW;
}

Window::~Window() {}

LRESULT Window::HandleMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    HWND control = reinterpret_cast<HWND>(lParam);
    switch (message) {
    case WM_DESTROY:
        OnDestroy();
        return 0;
    case WM_CLOSE:
        OnClose();
        return 0;
    case WM_COMMAND: {
        // The high word is 0 both for a button click, where lParam holds the control, and for a
        // menu choice, where lParam is null.
        WORD notification = HIWORD(wParam);
        if (notification == 0 && control != nullptr) {
            Button* button = dynamic_cast<Button*>(ObjectOfWindow(control));
            if (button != nullptr) {
                button->FirePress();
                return 0;
            }
        } else if (notification == 0) {
            MenuItem* item = PlatformUtil::Instance()->FindMenuItem(LOWORD(wParam));
            if (item != nullptr) {
                item->OnMenuSelect();
                return 0;
            }
        } else if (notification == LBN_SELCHANGE) {
            // LBN_SELCHANGE and CBN_SELCHANGE are both 1, so a combo box can arrive here too; the
            // cast then gives null and the message goes on to Component.
            ListBox* listBox = dynamic_cast<ListBox*>(ObjectOfWindow(control));
            if (listBox != nullptr) {
                listBox->OnSelectionChange();
                return 0;
            }
        } else if (notification == CBN_SELENDOK) {
            ComboBox* comboBox = dynamic_cast<ComboBox*>(ObjectOfWindow(control));
            if (comboBox != nullptr) {
                comboBox->OnSelectionAccept();
                return 0;
            }
        }
        break;
    }
    case WM_TIMER: {
        Timer* timer = PlatformUtil::Instance()->FindTimer(static_cast<int>(wParam));
        if (timer != nullptr) {
            timer->OnTimerTick();
            return 0;
        }
        break;
    }
    case WM_HSCROLL:
    case WM_VSCROLL:
        if (IsSliderMove(LOWORD(wParam))) {
            // A window's own scroll bar sends a null lParam; no object is found then, and
            // Component gets the message.
            TrackBar* trackBar = dynamic_cast<TrackBar*>(ObjectOfWindow(control));
            if (trackBar != nullptr) {
                trackBar->OnSliderMove();
                return 0;
            }
        }
        break;
    default:
        break;
    }
    return Component::HandleMessage(window, message, wParam, lParam);
}

void Window::SetIcon(Icon* icon) {
    // A null icon clears the class icon.
    HICON iconHandle = icon != nullptr ? icon->GetIconHandle() : nullptr;
    SetClassLongW(windowHandle, GCL_HICON,
                  static_cast<LONG>(reinterpret_cast<LONG_PTR>(iconHandle)));
}

void Window::OnClose() {
    DestroyWindow(windowHandle);
}

void Window::OnDestroy() {
    PostQuitMessage(0);
}

void Window::CenterOnScreen() {
    int screenHeight = GetSystemMetrics(SM_CYSCREEN);
    int screenWidth = GetSystemMetrics(SM_CXSCREEN);
    // A 400 by 200 window on a 1920 by 1080 screen goes to 760, 440; one larger than the screen
    // gets negative coordinates.
    SetPosition((screenWidth - width) / 2, (screenHeight - height) / 2);
}

bool Window::AddChild(Component* child) {
    if (child == nullptr) {
        return false;
    }
    if (windowHandle == nullptr) {
        return false;
    }
    // The parent is set first so that it is in place when Create runs.
    child->SetParentHandle(windowHandle);
    return child->Create();
}
