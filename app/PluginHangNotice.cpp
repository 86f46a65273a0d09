#include "PluginHangNotice.h"

#include <windows.h>

#include "EngineNotice.h"
#include "NoticeLog.h"

void PluginHangNotice::OnWindowThreadStuck(PluginCall call) {
    const std::wstring text = PluginHangNoticeText(call);
    // The window's thread, which logs every other notice, is the stuck one.
    LogNotice(NoticePluginFaulted, text);
    // No owner: the box would disable it, which needs an answer from the stuck thread.
    MessageBoxW(nullptr, text.c_str(), L"Kelvan",
                MB_OK | MB_ICONERROR | MB_TOPMOST | MB_SETFOREGROUND);
}
