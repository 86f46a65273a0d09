#pragma once

#include <windows.h>

// Putting a procedure on top of a window's procedure and taking it off again. The procedure it
// replaces is kept in a window property that the caller names, so that the procedure on top can
// pass messages on with CallWindowProc, and the one below goes back on the window when it ends.
// A Unicode procedure is set through SetWindowLongW; an ANSI one (the relay that plug-ins written
// for the player expect) through SetWindowLongA, whose answer is what CallWindowProcA takes.
// GUI thread: the thread that owns the window.
enum class ProcedureKind { Unicode, Ansi };

// Puts procedure on the window and keeps the one it replaced under property. Answers false when
// the window gave none back, or the property could not be kept (the window then keeps the
// procedure it had).
bool PutProcedureOn(HWND window, WNDPROC procedure, const wchar_t* property,
                    ProcedureKind kind = ProcedureKind::Unicode);

// The procedure kept under property, or null.
WNDPROC ProcedureBelow(HWND window, const wchar_t* property);

// Forgets the procedure kept under property and answers it, null when none was kept. With
// restore, it first goes back on the window.
WNDPROC TakeProcedureOff(HWND window, const wchar_t* property, bool restore,
                         ProcedureKind kind = ProcedureKind::Unicode);

// The window's procedure as GetWindowLong answers it.
WNDPROC CurrentProcedure(HWND window, ProcedureKind kind = ProcedureKind::Unicode);

// Sets the window's procedure and keeps nothing: for a window whose procedure on top belongs to
// code that is about to go.
void SetProcedure(HWND window, WNDPROC procedure, ProcedureKind kind = ProcedureKind::Unicode);
