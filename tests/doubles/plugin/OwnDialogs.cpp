/*
 * Opens up to two modeless dialogs that share DialogProc, and takes them down again. The threaded
 * one closes through a chain: CloseOwnDialogs posts WM_CLOSE, DialogProc destroys the dialog,
 * WM_DESTROY posts WM_QUIT, the loop in DialogThread ends and the thread handle becomes signalled.
 * The other lives on the caller's thread and is destroyed directly. The static handles tell
 * DialogProc which dialog it serves and CloseOwnDialogs what there is to undo.
 */
#include "OwnDialogs.h"

#include "PluginShared.h"
#include "TestPluginResources.h"

namespace {

HANDLE dialogThread = nullptr;
HWND threadDialog = nullptr;
HWND guiDialog = nullptr;

INT_PTR CALLBACK DialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM) {
    CountCallAfterQuit();
    switch (message) {
    case WM_INITDIALOG:
        return TRUE;
    case WM_APP:
        // DialogThread sends this to its own dialog, so it runs on the thread that owns the
        // window, as SetActiveWindow and SetFocus require.
        SetForegroundWindow(dialog);
        SetActiveWindow(dialog);
        SetFocus(GetDlgItem(dialog, IDOK));
        return TRUE;
    case WM_COMMAND:
        if (dialog == guiDialog) {
            PluginShared().record.guiDialogCommand = LOWORD(wParam);
        }
        return TRUE;
    case WM_CLOSE:
        DestroyWindow(dialog);
        return TRUE;
    case WM_DESTROY:
        // Only the threaded dialog may post WM_QUIT; from the other one it would end the host's
        // message loop.
        if (dialog == threadDialog) {
            PostQuitMessage(0);
        }
        return TRUE;
    default:
        return FALSE;
    }
}

HWND OpenDialog(winampDSPModule* module, const wchar_t* title) {
    HWND dialog = CreateDialogParamW(module->hDllInstance,
                                     MAKEINTRESOURCEW(IDD_TEST_PLUGIN_DIALOG), module->hwndParent,
                                     DialogProc, 0);
    if (dialog != nullptr) {
        SetWindowTextW(dialog, title);
        ShowWindow(dialog, SW_SHOW);
    }
    return dialog;
}

// The dialog's own thread: the dialog, made the active window, and its message loop until the
// dialog is destroyed.
DWORD WINAPI DialogThread(void* parameter) {
    winampDSPModule* module = static_cast<winampDSPModule*>(parameter);
    HWND dialog = OpenDialog(module, L"Test plug-in dialog thread");
    threadDialog = dialog;
    if (dialog == nullptr) {
        return 1;
    }
    SendMessageW(dialog, WM_APP, 0, 0);
    TestPluginRecord& record = PluginShared().record;
    record.dialogThreadId = GetCurrentThreadId();
    record.threadDialogWindow = dialog;
    MSG message;
    // The comparison with 0 also ends the loop on -1, the error answer of GetMessageW.
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        if (!IsDialogMessageW(dialog, &message)) {
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
    }
    return 0;
}

}  // namespace

void OpenOwnDialogs(winampDSPModule* module) {
    const TestPluginConfig& config = PluginShared().config;
    if (config.threadDialog) {
        dialogThread = CreateThread(nullptr, 0, DialogThread, module, 0, nullptr);
    }
    if (config.guiDialog) {
        guiDialog = OpenDialog(module, L"Test plug-in dialog");
        PluginShared().record.guiDialogWindow = guiDialog;
    }
}

void CloseOwnDialogs() {
    TestPluginRecord& record = PluginShared().record;
    if (dialogThread != nullptr) {
        // Sampled before WM_CLOSE is posted, because closing the dialog gives the foreground away.
        record.dialogActiveAtQuit =
            threadDialog != nullptr && GetForegroundWindow() == threadDialog ? 1 : 0;
        if (threadDialog != nullptr) {
            PostMessageW(threadDialog, WM_CLOSE, 0, 0);
        }
        DWORD start = GetTickCount();
        record.dialogThreadJoined = WaitForSingleObject(dialogThread, 2000) == WAIT_OBJECT_0;
        // The unsigned subtraction survives a wrap of the tick count: from 0xFFFFFFF0 to 0x10
        // gives 32 ms.
        record.dialogJoinMs = static_cast<long>(GetTickCount() - start);
        CloseHandle(dialogThread);
        dialogThread = nullptr;
        threadDialog = nullptr;
    }
    if (guiDialog != nullptr) {
        // DestroyWindow works only on the creating thread, so this must run on the thread that
        // called OpenOwnDialogs.
        DestroyWindow(guiDialog);
        guiDialog = nullptr;
    }
}
