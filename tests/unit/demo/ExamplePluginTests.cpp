// The example plug-in, loaded as a host loads it: LoadLibrary, winampDSPGetHeader2, the module's
// Init, ModifySamples and Config. Its settings are changed the way a user changes them, through
// the track bars of its configuration dialog, while the test processes blocks.
#include <doctest/doctest.h>

#include <windows.h>
#include <commctrl.h>

#include <atomic>
#include <cstdlib>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/TestPrograms.h"
#include "winamp/WinampDsp.h"

namespace {

const int kGainBar = 1001;
const int kGainValue = 1002;
const int kWidthBar = 1003;
const int kWidthValue = 1004;

struct Plugin {
    HMODULE library = nullptr;
    winampDSPHeader* header = nullptr;
    winampDSPModule* module = nullptr;
};

Plugin LoadPlugin() {
    Plugin plugin;
    std::wstring path = PluginFileIn(TestBinaryDirectory() + L"\\example");
    plugin.library = LoadLibraryW(path.c_str());
    REQUIRE(plugin.library != nullptr);
    winampDSPGetHeaderType getHeader = reinterpret_cast<winampDSPGetHeaderType>(
        reinterpret_cast<void*>(GetProcAddress(plugin.library, "winampDSPGetHeader2")));
    REQUIRE(reinterpret_cast<void*>(getHeader) != nullptr);
    plugin.header = getHeader();
    REQUIRE(plugin.header != nullptr);
    plugin.module = plugin.header->getModule(0);
    REQUIRE(plugin.module != nullptr);
    plugin.module->hDllInstance = plugin.library;
    return plugin;
}

// L' = gain (mid + width side), R' = gain (mid - width side), halves rounded away from zero,
// saturated; in exact integer arithmetic.
short Reference(long long own, long long other, int gain, int width) {
    long long numerator = gain * ((100 + width) * own + (100 - width) * other);
    const long long denominator = 20000;
    long long rounded = numerator >= 0 ? (2 * numerator + denominator) / (2 * denominator)
                                       : -((-2 * numerator + denominator) / (2 * denominator));
    return static_cast<short>(rounded > 32767 ? 32767 : rounded < -32768 ? -32768 : rounded);
}

HWND FindDialog() {
    for (int i = 0; i < 200; ++i) {
        HWND dialog = FindWindowW(L"#32770", L"Example Effect");
        if (dialog != nullptr) {
            return dialog;
        }
        Sleep(25);
    }
    return nullptr;
}

// Moves a track bar as a user drags it: the bar takes the position, the dialog hears WM_HSCROLL.
void Drag(HWND dialog, int bar, int position) {
    HWND control = GetDlgItem(dialog, bar);
    SendMessageW(control, TBM_SETPOS, TRUE, position);
    SendMessageW(dialog, WM_HSCROLL, MAKEWPARAM(TB_THUMBTRACK, position),
                 reinterpret_cast<LPARAM>(control));
}

std::wstring ItemText(HWND dialog, int item) {
    wchar_t text[32] = {};
    GetDlgItemTextW(dialog, item, text, 32);
    return text;
}

// The owner window a host would pass as hwndParent. A message sent to it calls Config again
// from inside the open dialog's loop, as a second press of the host's button would.
const UINT kConfigAgain = WM_APP + 1;
winampDSPModule* ownerModule = nullptr;
std::atomic<int> nestedConfigReturned(0);

LRESULT CALLBACK OwnerProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == kConfigAgain) {
        ownerModule->Config(ownerModule);
        ++nestedConfigReturned;
        return 0;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

// Runs Config on this thread (it is modal) while work runs on another thread with the dialog.
template <typename Work>
void WithDialog(winampDSPModule* module, Work work) {
    std::thread helper([&] {
        HWND dialog = FindDialog();
        if (dialog != nullptr) {
            work(dialog);
            PostMessageW(dialog, WM_COMMAND, IDOK, 0);
        }
    });
    module->Config(module);
    helper.join();
}

}  // namespace

TEST_CASE("the plug-in presents one module and passes audio through unchanged by default") {
    Plugin plugin = LoadPlugin();
    CHECK(plugin.header->version == DSP_HDRVER);
    CHECK(std::string(plugin.header->description).size() > 0);
    CHECK(plugin.header->getModule(1) == nullptr);
    CHECK(std::string(plugin.module->description) == "Gain and stereo width");
    REQUIRE(plugin.module->Init(plugin.module) == 0);

    std::vector<short> block(576 * 2);
    for (size_t i = 0; i < block.size(); ++i) {
        block[i] = static_cast<short>(std::rand() - RAND_MAX / 2);
    }
    std::vector<short> original = block;
    CHECK(plugin.module->ModifySamples(plugin.module, block.data(), 576, 16, 2, 44100) == 576);
    CHECK(block == original);
    plugin.module->Quit(plugin.module);
    FreeLibrary(plugin.library);
}

TEST_CASE("the dialog's gain and width change the sound: the math on known blocks") {
    Plugin plugin = LoadPlugin();
    HWND owner = CreateTestWindow(L"KelvanPluginTestOwner", OwnerProc, L"Owner",
                                  WS_OVERLAPPEDWINDOW, 200, 100);
    plugin.module->hwndParent = owner;
    ownerModule = plugin.module;
    REQUIRE(plugin.module->Init(plugin.module) == 0);

    // Stereo frames that reach the corners: full scale, opposite signs, odd values for halves.
    const short frames[][2] = {{0, 0},        {1000, 200},    {-1000, 200},   {32767, 32767},
                               {-32768, -32768}, {32767, -32768}, {1, 0},      {-1, 0},
                               {12345, -4321}, {-7, 3}};
    const int frameCount = sizeof(frames) / sizeof(frames[0]);
    struct MathCase { int gain, width; const wchar_t* gainText; };
    const MathCase cases[] = {
        {100, 100, L"100 %"},  // unchanged
        {100, 0, L"100 %"},    // mono: both get the mid
        {100, 200, L"100 %"},  // twice the side
        {150, 50, L"150 %"},
        {200, 100, L"200 %"},  // saturates at full scale
        {0, 100, L"0 %"},      // silence
        {400, 200, L"400 %"},  // the largest of both
        {50, 150, L"50 %"},
    };
    HWND ownerSeen = nullptr;
    int failures = 0;
    WithDialog(plugin.module, [&](HWND dialog) {
        ownerSeen = GetWindow(dialog, GW_OWNER);
        for (const MathCase& c : cases) {
            Drag(dialog, kGainBar, c.gain);
            Drag(dialog, kWidthBar, c.width);
            if (ItemText(dialog, kGainValue) != c.gainText) {
                ++failures;
            }
            short block[frameCount * 2];
            for (int i = 0; i < frameCount; ++i) {
                block[2 * i] = frames[i][0];
                block[2 * i + 1] = frames[i][1];
            }
            int answer = plugin.module->ModifySamples(plugin.module, block, frameCount, 16, 2,
                                                      44100);
            if (answer != frameCount) {
                ++failures;
            }
            for (int i = 0; i < frameCount; ++i) {
                short left = Reference(frames[i][0], frames[i][1], c.gain, c.width);
                short right = Reference(frames[i][1], frames[i][0], c.gain, c.width);
                if (block[2 * i] != left || block[2 * i + 1] != right) {
                    ++failures;
                    MESSAGE("gain " << c.gain << " width " << c.width << " frame " << i << ": "
                                    << block[2 * i] << ", " << block[2 * i + 1] << " expected "
                                    << left << ", " << right);
                }
            }
        }

        // One channel gets the gain only; of four, the first two are the pair and the others
        // get the gain; other sample sizes pass unchanged.
        Drag(dialog, kGainBar, 300);
        Drag(dialog, kWidthBar, 0);
        short mono[3] = {100, -12000, 32767};
        plugin.module->ModifySamples(plugin.module, mono, 3, 16, 1, 44100);
        if (mono[0] != 300 || mono[1] != -32768 || mono[2] != 32767) {
            ++failures;
        }
        short quad[4] = {100, 300, 1000, -20000};
        plugin.module->ModifySamples(plugin.module, quad, 1, 16, 4, 44100);
        if (quad[0] != 600 || quad[1] != 600 || quad[2] != 3000 || quad[3] != -32768) {
            ++failures;
        }
        short wide[4] = {100, 300, 1000, -20000};
        if (plugin.module->ModifySamples(plugin.module, wide, 1, 24, 2, 44100) != 1 ||
            wide[0] != 100 || wide[1] != 300) {
            ++failures;
        }
        // A track bar keeps its position within its range, and so does the effect.
        Drag(dialog, kGainBar, 1000);
        if (ItemText(dialog, kGainValue) != L"400 %") {
            ++failures;
        }
        // A second Config while the dialog is open opens no second dialog and returns.
        SendMessageW(owner, kConfigAgain, 0, 0);
    });
    CHECK(failures == 0);
    CHECK(ownerSeen == owner);
    CHECK(nestedConfigReturned == 1);

    // The settings outlive the dialog: gain 400 %, width 0 % makes every frame 4 * mid.
    short after[2] = {100, 300};
    plugin.module->ModifySamples(plugin.module, after, 1, 16, 2, 44100);
    CHECK(after[0] == 800);
    CHECK(after[1] == 800);
    plugin.module->Quit(plugin.module);
    DestroyWindow(owner);
    FreeLibrary(plugin.library);
}

TEST_CASE("moving the track bars while another thread processes blocks changes whole blocks") {
    Plugin plugin = LoadPlugin();
    REQUIRE(plugin.module->Init(plugin.module) == 0);
    const int kFrames = 576;
    const short left = 1000;
    const short right = 200;
    // Every setting the dialog will pass through, and what it makes of the frame.
    std::set<std::pair<short, short>> allowed;
    for (int gain = 0; gain <= 400; gain += 50) {
        for (int width = 0; width <= 200; width += 50) {
            allowed.insert({Reference(left, right, gain, width),
                            Reference(right, left, gain, width)});
        }
    }
    allowed.insert({left, right});  // the setting before the first move
    std::atomic<bool> stop(false);
    std::atomic<int> blocks(0);
    std::atomic<int> mixedBlocks(0);
    std::atomic<int> unknownResults(0);
    std::set<std::pair<short, short>> seen;
    std::thread audio([&] {
        std::vector<short> block(kFrames * 2);
        while (!stop) {
            for (int i = 0; i < kFrames; ++i) {
                block[2 * i] = left;
                block[2 * i + 1] = right;
            }
            plugin.module->ModifySamples(plugin.module, block.data(), kFrames, 16, 2, 44100);
            std::pair<short, short> first(block[0], block[1]);
            for (int i = 1; i < kFrames; ++i) {
                if (block[2 * i] != first.first || block[2 * i + 1] != first.second) {
                    ++mixedBlocks;
                    break;
                }
            }
            if (allowed.count(first) == 0) {
                ++unknownResults;
            }
            seen.insert(first);
            ++blocks;
        }
    });
    WithDialog(plugin.module, [&](HWND dialog) {
        for (int round = 0; round < 20; ++round) {
            for (int gain = 0; gain <= 400; gain += 50) {
                Drag(dialog, kGainBar, gain);
                Drag(dialog, kWidthBar, (gain / 50 % 5) * 50);
                Sleep(1);
            }
        }
    });
    stop = true;
    audio.join();
    CHECK(blocks > 0);
    CHECK(mixedBlocks == 0);
    CHECK(unknownResults == 0);
    CHECK(seen.size() >= 5);  // the changes reached the audio thread while it ran
    plugin.module->Quit(plugin.module);
    FreeLibrary(plugin.library);
}
