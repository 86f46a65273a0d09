// A GUI program whose process entry comes from the framework library. The entry test runs it
// with a mode as its first argument and reads the exit code:
//   (none)      Main checks that it got exactly one argument, the program itself; 0 when so
//   exit N      Main returns N, after checking it got three arguments
//   names       the first class names of the process are Zel_1000, Zel_1001, Zel_1002
//   teardown    no component is made; after the entry has returned, every object it made is
//               gone, and the stock GUI font is still valid
//   components  as teardown, but Main builds and closes a frame with a button first
#include <windows.h>

#include <cstdlib>
#include <cwchar>
#include <new>

#include "framework/Application.h"
#include "framework/Button.h"
#include "framework/Frame.h"
#include "framework/MessageLoop.h"
#include "framework/PlatformUtil.h"
#include "framework/String.h"

namespace {

// Live objects made with new, counted from before the entry runs until after it has returned.
volatile LONG liveObjects = 0;
LONG liveAtStart = 0;

const int kBadArguments = 10;
const int kBadNames = 11;
const int kLeftOver = 12;
const int kStockFontGone = 13;
const int kBadFrame = 14;

bool IsMode(String** arguments, int argumentCount, const wchar_t* mode) {
    return argumentCount >= 2 && arguments[1] != nullptr &&
           arguments[1]->SameAs(String(mode));
}

void CheckTeardown() {
    if (liveObjects != liveAtStart) {
        ExitProcess(kLeftOver);
    }
    if (GetObjectType(GetStockObject(DEFAULT_GUI_FONT)) != OBJ_FONT) {
        ExitProcess(kStockFontGone);
    }
}

bool EndsWith(const String& text, const wchar_t* tail) {
    size_t textLength = std::wcslen(text.GetWideText());
    size_t tailLength = std::wcslen(tail);
    return textLength >= tailLength &&
           _wcsicmp(text.GetWideText() + textLength - tailLength, tail) == 0;
}

class EntryTestApp : public Application {
public:
    int Main(String** arguments, int argumentCount) override {
        if (argumentCount < 1 || arguments[0] == nullptr ||
            !(EndsWith(*arguments[0], L"framework_entry_app.exe") ||
              EndsWith(*arguments[0], L"framework_entry_app"))) {
            return kBadArguments;
        }
        if (argumentCount == 1) {
            return 0;
        }
        if (IsMode(arguments, argumentCount, L"exit")) {
            if (argumentCount != 3 || arguments[2] == nullptr) {
                return kBadArguments;
            }
            return arguments[2]->ToInt();
        }
        if (IsMode(arguments, argumentCount, L"names")) {
            PlatformUtil* platform = PlatformUtil::Instance();
            const wchar_t* expected[] = {L"Zel_1000", L"Zel_1001", L"Zel_1002"};
            for (const wchar_t* name : expected) {
                if (!platform->NextClassName().SameAs(String(name))) {
                    return kBadNames;
                }
            }
            return 0;
        }
        if (IsMode(arguments, argumentCount, L"teardown")) {
            std::atexit(CheckTeardown);
            return 0;
        }
        if (IsMode(arguments, argumentCount, L"components")) {
            std::atexit(CheckTeardown);
            Frame frame;
            Button button;
            if (!frame.AddChild(&button)) {
                return kBadFrame;
            }
            PostMessageW(frame.GetHandle(), WM_CLOSE, 0, 0);
            RunMessageLoop();
            return IsWindow(frame.GetHandle()) ? kBadFrame : 0;
        }
        return kBadArguments;
    }
};

// Runs before WinMain, once the runtime is ready.
struct StartCount {
    StartCount() { liveAtStart = liveObjects; }
} startCount;

}  // namespace

void* operator new(std::size_t size) {
    void* block = std::malloc(size != 0 ? size : 1);
    if (block == nullptr) {
        throw std::bad_alloc();
    }
    InterlockedIncrement(&liveObjects);
    return block;
}

void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    void* block = std::malloc(size != 0 ? size : 1);
    if (block != nullptr) {
        InterlockedIncrement(&liveObjects);
    }
    return block;
}

void operator delete(void* block) noexcept {
    if (block != nullptr) {
        InterlockedDecrement(&liveObjects);
        std::free(block);
    }
}

void operator delete(void* block, std::size_t) noexcept {
    operator delete(block);
}

void* operator new[](std::size_t size) {
    return operator new(size);
}

void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept {
    return operator new(size, tag);
}

void operator delete[](void* block) noexcept {
    operator delete(block);
}

void operator delete[](void* block, std::size_t) noexcept {
    operator delete(block);
}

Application* CreateApplication() {
    return new EntryTestApp();
}
