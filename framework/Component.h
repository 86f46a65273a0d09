#pragma once

#include <windows.h>

#include "Cursor.h"
#include "Font.h"
#include "Object.h"
#include "String.h"

// Wraps one native window. Every property lives in a field, so a component is configured
// completely before its window exists; creation reads the fields through the virtual getters,
// and once the window exists every setter also applies its value at once. The getters always
// report the fields, never what the window holds.
//
// The window property "Zel" holds the component's address and "ZelOldProc" the procedure that
// SharedWindowProc replaced. The window must be destroyed before its component.
class Component : public Object {
public:
    Component();
    ~Component() override;
    Component(const Component&) = delete;
    Component& operator=(const Component&) = delete;

    // Sets the class cursor, which every window of the class shares; null leaves it with none.
    virtual void AssignCursor(Cursor* cursor);
    virtual String WindowClassName();
    // Registers windowClass and creates the native window; false when either fails.
    virtual bool Create();
    // The object's window procedure; this one is the default handling.
    virtual LRESULT HandleMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    // Null gives the window the system font.
    virtual void SetFont(Font* font);
    virtual Font* GetFont();
    virtual String GetText();
    virtual void SetText(String text);
    virtual void AttachHandle(HWND window);
    virtual HWND GetHandle();
    virtual void SetParentHandle(HWND parent);
    virtual HWND GetParentHandle();
    virtual DWORD GetStyle();
    virtual void SetStyle(DWORD style);
    virtual DWORD GetExStyle();
    virtual void SetExStyle(DWORD exStyle);
    virtual int GetX();
    virtual int GetY();
    virtual int GetWidth();
    virtual int GetHeight();
    // Keeps the position; brings the window to the top of the Z order.
    virtual void SetSize(int width, int height);
    // Keeps the size; brings the window to the top of the Z order.
    virtual void SetPosition(int x, int y);
    virtual void SetVisible(bool visible);
    // False until the native window exists, then the stored flag.
    virtual bool IsVisible();
    virtual bool IsEnabled();
    virtual void SetEnabled(bool enabled);
    virtual void BringToFront();
    virtual void Focus();
    virtual void Redraw();

    // Creates the native window under creationLock with the creation hook installed for this
    // thread. The handle is attached to the object during creation, before this returns.
    HWND CreateNativeWindow();

    // The hook sees every window this thread creates while it is installed; creations never
    // nest, so the one component being created is the owner.
    static LRESULT CALLBACK CreationHookProc(int code, WPARAM wParam, LPARAM lParam);
    // The one window procedure of every framework window: hands each message to the object
    // under "Zel", and at WM_NCDESTROY unties the window and gives it back its old procedure.
    static LRESULT CALLBACK SharedWindowProc(HWND window, UINT message, WPARAM wParam,
                                             LPARAM lParam);

protected:
    String className;
    String text;
    HWND windowHandle;
    HWND parentHwnd;
    DWORD style;
    DWORD exStyle;
    int x;
    int y;
    int width;
    int height;
    bool visible;
    bool enabled;
    bool classRegistered;
    Font* font;
    Cursor* cursor;
    WNDCLASSEXW windowClass;
};
