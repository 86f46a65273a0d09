/*
 * Makes pop-up frames for plug-ins on the owner window's thread and keeps the object behind each
 * one until its native window is gone. A request from a foreign thread is sent to the owner window
 * and returns with that window's answer. A destroyed frame only marks itself; ForgetDestroyed
 * later frees the marked objects, before a new frame is made and after leftovers are ended.
 * Without an owner, CreateFrame answers null.
 */
#include "EmbedWindowService.h"

#include <algorithm>

#include "framework/Component.h"
#include "framework/WindowProcedure.h"

namespace {

EmbedWindowService* programService = nullptr;

// VirtualQuery describes one run of pages with equal attributes, so a range that crosses into
// another run needs a further query. For address 0x1FF0, size 0x30 and a region ending at 0x2000,
// checked becomes 0x10 and the next query starts at 0x2000.
bool IsWritable(const void* address, size_t size) {
    const char* at = static_cast<const char*>(address);
    const DWORD writable = PAGE_READWRITE | PAGE_WRITECOPY | PAGE_EXECUTE_READWRITE |
                           PAGE_EXECUTE_WRITECOPY;
    size_t checked = 0;
    while (checked < size) {
        MEMORY_BASIC_INFORMATION region;
        // PAGE_GUARD is a modifier that can accompany PAGE_READWRITE, so the test for writable
        // bits alone would let a guard page pass.
        if (VirtualQuery(at + checked, &region, sizeof(region)) == 0 ||
            region.State != MEM_COMMIT || (region.Protect & writable) == 0 ||
            (region.Protect & (PAGE_GUARD | PAGE_NOACCESS)) != 0) {
            return false;
        }
        checked = static_cast<size_t>(static_cast<const char*>(region.BaseAddress) +
                                      region.RegionSize - at);
    }
    return true;
}

BOOL CALLBACK UntieFromPlugin(HWND window, LPARAM) {
    SetProcedure(window, &DefWindowProcW);
    return TRUE;
}

}  // namespace

EmbedWindowService::EmbedWindowService() : owner(nullptr) {
    programService = this;
}

EmbedWindowService::~EmbedWindowService() {
    DestroyLeftovers();
    // A service constructed later has taken the pointer over, and it must keep it when this one
    // goes.
    if (programService == this) {
        programService = nullptr;
    }
}

void EmbedWindowService::SetOwner(HWND ownerWindow) {
    owner = ownerWindow;
}

RECT EmbedWindowService::FrameRectangle(const RECT& asked) {
    RECT rect = asked;
    // A negative width or height counts as empty too. An asked rectangle of 100, 50, 100, 50 keeps
    // its corner and becomes 100, 50, 420, 290.
    if (rect.right - rect.left > 0 && rect.bottom - rect.top > 0) {
        return rect;
    }
    // The main window sits in the middle of the screen; a frame with no place of its own goes to
    // the corner of the work area, clear of it.
    if (rect.left == 0 && rect.top == 0 && rect.right == 0 && rect.bottom == 0) {
        // The whole screen stands in as the work area should the system call fail.
        RECT work = {0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
        SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
        rect.left = work.left;
        rect.top = work.top;
    }
    rect.right = rect.left + kDefaultWidth;
    rect.bottom = rect.top + kDefaultHeight;
    return rect;
}

HWND EmbedWindowService::CreateFrame(embedWindowState* state) {
    if (owner == nullptr || state == nullptr || !IsWritable(state, sizeof(*state))) {
        return nullptr;
    }
    // SendMessageW returns after the owner's thread has handled the request, so state has to stay
    // valid only for the length of this call.
    if (GetWindowThreadProcessId(owner, nullptr) != GetCurrentThreadId()) {
        return reinterpret_cast<HWND>(SendMessageW(owner, WM_WA_IPC,
                                                   reinterpret_cast<WPARAM>(state),
                                                   IPC_GET_EMBEDIF));
    }
    ForgetDestroyed();
    std::unique_ptr<EmbedFrame> frame(new EmbedFrame(
        owner, FrameRectangle(state->r), (state->flags & EMBED_FLAGS_NORESIZE) == 0));
    if (!frame->Create()) {
        // A native window that exists is destroyed with its object; one that failed is gone.
        if (frame->GetHandle() != nullptr && IsWindow(frame->GetHandle())) {
            DestroyWindow(frame->GetHandle());
        }
        return nullptr;
    }
    state->me = frame->GetHandle();
    frames.push_back(std::move(frame));
    return state->me;
}

HWND __cdecl EmbedWindowService::EmbedFunction(embedWindowState* state) {
    return programService != nullptr ? programService->CreateFrame(state) : nullptr;
}

int EmbedWindowService::DestroyLeftovers() {
    int left = 0;
    for (const std::unique_ptr<EmbedFrame>& frame : frames) {
        if (frame->IsDestroyed()) {
            continue;
        }
        ++left;
        HWND window = frame->GetHandle();
        // Procedures are replaced before DestroyWindow, because destruction itself sends messages
        // to the frame and its children. The loop may go on meanwhile: OnDestroy sets a flag and
        // leaves the vector alone.
        EnumChildWindows(window, UntieFromPlugin, 0);
        SetProcedure(window, &Component::SharedWindowProc);
        DestroyWindow(window);
    }
    ForgetDestroyed();
    return left;
}

int EmbedWindowService::FrameCount() const {
    int count = 0;
    for (const std::unique_ptr<EmbedFrame>& frame : frames) {
        count += frame->IsDestroyed() ? 0 : 1;
    }
    return count;
}

void EmbedWindowService::ForgetDestroyed() {
    frames.erase(std::remove_if(frames.begin(), frames.end(),
                                [](const std::unique_ptr<EmbedFrame>& frame) {
                                    return frame->IsDestroyed();
                                }),
                 frames.end());
}
