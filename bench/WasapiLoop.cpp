// The bare WASAPI loop that Kelvan's live path is measured against: the default recording device
// straight to the default playback device, shared mode, event-driven, with the system-audio
// driver's own stream set-up (the same streams, format, periods and buffer) but no host, no FIFO
// and no blocks: every recorded packet is written for playback as soon as it is read. Playback
// starts as the driver's does: the silence the driver queues first, a period (or --prefill
// FRAMES), and the playback stream started with the first recorded packet.
//   wasapi_loop SECONDS [--prefill FRAMES] [--report FILE]
// Prints (and appends to the report) its figures: the period, the buffers, the frames played,
// how often playback ran dry, recording gaps.
#include <windows.h>

#include <avrt.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "systemaudio/CaptureStream.h"
#include "systemaudio/RenderStream.h"

namespace {

const double kRate = 44100.0;

struct LoopFigures {
    long long played = 0;
    long underruns = 0;
    long gaps = 0;
    long long droppedFrames = 0;  // recorded frames playback had no room for
};

bool Fail(const char* what, HRESULT result) {
    std::fprintf(stderr, "wasapi_loop: %s failed (0x%08lx)\n", what,
                 static_cast<unsigned long>(result));
    return false;
}

bool RunLoop(double seconds, long prefill, LoopFigures* figures, long* period, long* captureBuffer,
             long* renderBuffer) {
    CaptureStream capture;
    RenderStream render;
    std::string error;
    if (!capture.Open(&error) || !render.Open(&error)) {
        std::fprintf(stderr, "wasapi_loop: %s\n", error.c_str());
        return false;
    }
    long minimum = 0;
    if (!render.DevicePeriods(kRate, period, &minimum)) {
        return Fail("the playback period", E_FAIL);
    }
    if (prefill < 0) {
        prefill = *period;
    }
    HRESULT result = capture.Initialize(kRate, 0);
    if (FAILED(result)) {
        return Fail("the recording stream", result);
    }
    // Room for the prefill and a few periods besides, as the driver asks for.
    result = render.Initialize(kRate, prefill + 4 * *period);
    if (FAILED(result)) {
        return Fail("the playback stream", result);
    }
    *captureBuffer = capture.BufferFrames();
    *renderBuffer = render.BufferFrames();
    if (FAILED(result = render.WriteSilence(static_cast<UINT32>(prefill))) ||
        FAILED(result = capture.Start())) {
        return Fail("the start", result);
    }
    DWORD taskIndex = 0;
    HANDLE task = AvSetMmThreadCharacteristicsW(L"Pro Audio", &taskIndex);
    if (task == nullptr) {
        SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_TIME_CRITICAL);
    }
    // The render stream takes planar channels.
    std::vector<float> left(static_cast<size_t>(*renderBuffer)), right(left.size());
    HANDLE events[2] = {capture.Event(), render.Event()};
    DWORD end = GetTickCount() + static_cast<DWORD>(seconds * 1000.0);
    bool empty = false;
    bool playing = false;
    bool ok = true;
    while (static_cast<LONG>(end - GetTickCount()) > 0 && ok) {
        if (WaitForMultipleObjects(2, events, FALSE, 2000) == WAIT_TIMEOUT) {
            ok = Fail("waiting for the devices", E_FAIL);
            break;
        }
        UINT32 queued = 0;
        if (FAILED(result = render.Queued(&queued))) {
            ok = Fail("the playback queue", result);
            break;
        }
        if (playing && queued == 0 && !empty) {
            ++figures->underruns;
        }
        empty = queued == 0;
        while (ok) {
            const float* samples = nullptr;
            UINT32 frames = 0;
            bool silent = false, gap = false;
            if (FAILED(result = capture.NextPacket(&samples, &frames, &silent, &gap))) {
                ok = Fail("the recording", result);
                break;
            }
            if (frames == 0) {
                break;
            }
            figures->gaps += gap ? 1 : 0;
            UINT32 room = static_cast<UINT32>(*renderBuffer) - queued;
            UINT32 writing = frames < room ? frames : room;
            figures->droppedFrames += frames - writing;
            if (writing > 0) {
                if (silent) {
                    result = render.WriteSilence(writing);
                } else {
                    for (UINT32 f = 0; f < writing; ++f) {
                        left[f] = samples[2 * f];
                        right[f] = samples[2 * f + 1];
                    }
                    result = render.Write(left.data(), right.data(), writing);
                }
                if (FAILED(result)) {
                    ok = Fail("the playback", result);
                }
                queued += writing;
                figures->played += writing;
                if (ok && !playing) {
                    playing = true;
                    if (FAILED(result = render.Start())) {
                        ok = Fail("the start", result);
                    }
                }
            }
            if (FAILED(result = capture.ReleasePacket(frames))) {
                ok = Fail("the recording", result);
            }
        }
    }
    if (task != nullptr) {
        AvRevertMmThreadCharacteristics(task);
    }
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2 || std::atof(argv[1]) <= 0.0) {
        std::fprintf(stderr, "usage: wasapi_loop SECONDS [--prefill FRAMES] [--report FILE]\n");
        return 2;
    }
    double seconds = std::atof(argv[1]);
    long prefill = -1;
    const char* report = nullptr;
    for (int i = 2; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--prefill") == 0) {
            prefill = std::atol(argv[i + 1]);
        } else if (std::strcmp(argv[i], "--report") == 0) {
            report = argv[i + 1];
        }
    }
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    LoopFigures figures;
    long period = 0, captureBuffer = 0, renderBuffer = 0;
    bool ok = RunLoop(seconds, prefill, &figures, &period, &captureBuffer, &renderBuffer);
    CoUninitialize();
    char line[512];
    std::snprintf(line, sizeof(line),
                  "wasapi_loop: period %ld, prefill %ld, buffers %ld in + %ld out; %lld frames "
                  "played; playback ran dry %ld times; recording gaps %ld; %lld frames without "
                  "room\n",
                  period, prefill < 0 ? period : prefill, captureBuffer, renderBuffer,
                  figures.played, figures.underruns, figures.gaps, figures.droppedFrames);
    std::fputs(line, stdout);
    if (report != nullptr) {
        if (FILE* file = std::fopen(report, "a")) {
            std::fputs(line, file);
            std::fclose(file);
        }
    }
    return ok ? 0 : 1;
}
