/*
 * Runs a modal dialog whose track bars write straight into a StereoEffect. ShowEffectDialog passes
 * the effect to DialogProc, which keeps the pointer in the window and looks it up for each
 * message, so the effect must outlive the dialog. openDialog is set from WM_INITDIALOG to
 * WM_DESTROY and keeps a second dialog from opening meanwhile.
 */
#include "EffectDialog.h"

#include <commctrl.h>

#include <cwchar>

#include "ExamplePluginResources.h"

namespace {

// The open dialog, touched only on the GUI thread.
HWND openDialog = nullptr;

void ShowValue(HWND dialog, int id, int percent) {
    wchar_t text[16];
    std::swprintf(text, 16, L"%d %%", percent);
    SetDlgItemTextW(dialog, id, text);
}

void SetUpTrackBar(HWND dialog, int id, int maximum, int position) {
    HWND bar = GetDlgItem(dialog, id);
    SendMessageW(bar, TBM_SETRANGEMIN, FALSE, 0);
    SendMessageW(bar, TBM_SETRANGEMAX, FALSE, maximum);
    SendMessageW(bar, TBM_SETPAGESIZE, 0, 10);
    SendMessageW(bar, TBM_SETPOS, TRUE, position);
}

INT_PTR CALLBACK DialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    // Null until WM_INITDIALOG has stored the pointer; messages can arrive before that.
    StereoEffect* effect = reinterpret_cast<StereoEffect*>(GetWindowLongPtrW(dialog, DWLP_USER));
    switch (message) {
    case WM_INITDIALOG:
        effect = reinterpret_cast<StereoEffect*>(lParam);
        SetWindowLongPtrW(dialog, DWLP_USER, lParam);
        openDialog = dialog;
        SetUpTrackBar(dialog, IDC_GAIN, StereoEffect::kMaxGainPercent, effect->GainPercent());
        SetUpTrackBar(dialog, IDC_WIDTH, StereoEffect::kMaxWidthPercent, effect->WidthPercent());
        ShowValue(dialog, IDC_GAIN_VALUE, effect->GainPercent());
        ShowValue(dialog, IDC_WIDTH_VALUE, effect->WidthPercent());
        return TRUE;
    case WM_HSCROLL:
        if (effect != nullptr) {
            HWND bar = reinterpret_cast<HWND>(lParam);
            // The bar is asked for its position because wParam carries it only for the thumb
            // messages, not for keys or clicks on the channel.
            int position = static_cast<int>(SendMessageW(bar, TBM_GETPOS, 0, 0));
            if (bar == GetDlgItem(dialog, IDC_GAIN)) {
                effect->SetGainPercent(position);
                // The value is read back, so the text shows what the effect uses after clamping.
                ShowValue(dialog, IDC_GAIN_VALUE, effect->GainPercent());
            } else if (bar == GetDlgItem(dialog, IDC_WIDTH)) {
                effect->SetWidthPercent(position);
                ShowValue(dialog, IDC_WIDTH_VALUE, effect->WidthPercent());
            }
        }
        return TRUE;
    case WM_COMMAND:
        if (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL) {
            EndDialog(dialog, LOWORD(wParam));
            return TRUE;
        }
        break;
    case WM_DESTROY:
        openDialog = nullptr;
        break;
    }
    return FALSE;
}

}  // namespace

void ShowEffectDialog(HINSTANCE module, HWND owner, StereoEffect* effect) {
    // The modal loop still dispatches this thread's messages, so a second call can arrive before
    // DialogBoxParamW returns.
    if (openDialog != nullptr) {
        SetForegroundWindow(openDialog);
        return;
    }
    // Registers the track bar class, without which the dialog's controls could not be created.
    INITCOMMONCONTROLSEX controls = {sizeof(controls), ICC_BAR_CLASSES};
    InitCommonControlsEx(&controls);
    DialogBoxParamW(module, MAKEINTRESOURCEW(IDD_EFFECT), owner, DialogProc,
                    reinterpret_cast<LPARAM>(effect));
}
